#pragma once
// The production line database: one PostgreSQL server shared by every
// programming station of a line, holding each series of serial numbers,
// every number handed out and its fate, and the production record.
//
// A number is "reserved" by a station's task before its option write, then
// "programmed" (the chip passed; the record row is stored in the same
// transaction) or "returned" (the chip failed; the next chip on any station
// takes it). A reservation whose holder died becomes "unknown" when its
// station starts again (or on `qzisp-cli line recover`) and is never handed
// out again: a gap, but a recorded one.
//
// The rules of the series are those of every series store
// (core/work/series_store.h); this file holds the PostgreSQL engine. A
// commit is synchronous: a pass row, once the chip is counted, survives a
// crash of the server.
//
// Threads: a line store is shared by the tasks of a process; one
// connection serves them in turn under a mutex.
#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/work/serial_source.h"
#include "core/work/series_store.h"

namespace qzisp {

class Profile;

// Where a station finds the line: the profile's [Line] section (Database,
// Series, Station) or the command line.
struct LineConfig {
  std::string Database;  // postgresql://... or key=value connection text
  std::string Series;
  std::string Station;  // default: the host name
  bool InUse() const { return !Database.empty(); }
  static LineConfig FromProfile(const Profile& profile);
};

// The connection text with any password replaced by "***", for messages
// and logs.
std::string RedactDatabaseUrl(const std::string& url);
// text with every occurrence of the connection text's password replaced.
std::string ScrubPassword(std::string text, const std::string& url);
std::string HostName();

// A query result, owned.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* r) : r_(r) {}
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult() {
    if (r_) PQclear(r_);
  }

  bool Ok() const;  // a command or a query that succeeded
  int Rows() const { return r_ ? PQntuples(r_) : 0; }
  std::string Get(int row, int col) const { return PQgetvalue(r_, row, col); }
  bool IsNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  std::string Error() const { return r_ ? PQresultErrorMessage(r_) : "no result"; }
  std::string SqlState() const;
  PGresult* Raw() const { return r_; }

 private:
  PGresult* r_ = nullptr;
};

// A stop request (a task's stop flag), or none.
using PgStop = const std::atomic<int>*;

// A connection, owned; every query takes its parameters as text. Every wait
// is bounded: a stop request ends a connect or a statement once it has run
// a few hundred milliseconds (a healthy server answers in milliseconds),
// and a server that does not answer ends it after 30 s (10 s to connect);
// the connection is then given up (Healthy() false).
class PgConnection {
 public:
  // nullptr, with a message (password removed), when it cannot connect.
  static std::unique_ptr<PgConnection> Open(const std::string& url, std::string& error,
                                            PgStop stop = nullptr);
  ~PgConnection() { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  bool Healthy() const { return !broken_ && PQstatus(conn_) == CONNECTION_OK; }
  // No result (Raw() null) when it could not be sent or was given up;
  // Error() says why.
  PgResult Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {},
                PgStop stop = nullptr);
  std::string Error() const;

 private:
  explicit PgConnection(PGconn* c, std::string url) : conn_(c), url_(std::move(url)) {}
  PGconn* conn_;
  std::string url_;
  bool broken_ = false;
  std::string failure_;  // why the last Exec was given up
};

// Runs one statement on a connection: rows, when given, receives the result
// and changed the rows it changed. false with the server's message.
[[nodiscard]] bool PgExec(PgConnection& conn, PgStop stop, const std::string& sql,
                          const SqlLink::Params& params, std::vector<SqlLink::Row>* rows,
                          std::string& error, long long* changed = nullptr);

// Creates the schema when missing (and checks its version) and a series.
// false with a message; an existing series is left as it is (created
// false). A serial number step of 0 is refused.
struct NewSeries {
  std::string Name, Model;
  SerialPair Start;
  std::int32_t SnStep = 1, IdStep = 1;
};
[[nodiscard]] bool LineInit(const std::string& url, const NewSeries& series, bool& created,
                            std::string& error);

// Marks every reservation of a station "unknown" (the operator says the
// station is down); the numbers concerned go to out, each with its record
// row in the database.
[[nodiscard]] bool LineRecover(const std::string& url, const std::string& series,
                               const std::string& station, std::vector<LostReservation>& out,
                               std::string& error);

// `line status` and `line report` as text; false with a message.
[[nodiscard]] bool LineStatus(const std::string& url, const std::string& series, std::string& out,
                              std::string& error);
[[nodiscard]] bool LineReport(const std::string& url, const ReportFilter& filter, std::string& out,
                              std::string& error);

// The line's series store: the series config.Series of the database, this
// station's reservations under config.Station. Connects on first use.
// administer: creates or upgrades the schema (line init); a station only
// checks that the database has the version it needs.
std::unique_ptr<SqlSeriesStore> OpenLineSeriesStore(const LineConfig& config,
                                                    bool administer = false);

}  // namespace qzisp
