#include "core/work/line_database.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "core/common/format.h"
#include "core/common/profile.h"
#include "core/work/pq_library.h"
#include "core/work/production_record.h"

namespace qzisp {

std::string ScrubPassword(std::string text, const std::string& url);

namespace {

// The schema of the first line databases (version 1); Upgrade brings it to
// the series store's.
const char* const kSchema[] = {
    "SELECT pg_advisory_xact_lock(7193410)",  // one creator at a time
    "CREATE TABLE IF NOT EXISTS qzisp_schema (version integer NOT NULL)",
    "CREATE TABLE IF NOT EXISTS qzisp_series ("
    " name text PRIMARY KEY, model text NOT NULL,"
    " sn_next bigint NOT NULL, sn_step integer NOT NULL,"
    " id_next bigint NOT NULL, id_step integer NOT NULL,"
    " next_seq bigint NOT NULL DEFAULT 1,"
    " created timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE IF NOT EXISTS qzisp_number ("
    " series text NOT NULL REFERENCES qzisp_series(name), seq bigint NOT NULL,"
    " sn bigint NOT NULL, id bigint NOT NULL,"
    " state text NOT NULL CHECK (state IN ('reserved', 'programmed', 'returned', 'unknown')),"
    " station text NOT NULL, task integer NOT NULL, pid integer NOT NULL, pid_start bigint NOT "
    "NULL,"
    " reserved_at timestamptz NOT NULL DEFAULT now(), done_at timestamptz,"
    " PRIMARY KEY (series, seq))",
    "CREATE INDEX IF NOT EXISTS qzisp_number_state ON qzisp_number (series, state, station)",
    "CREATE TABLE IF NOT EXISTS qzisp_record ("
    " series text NOT NULL, seq bigint, station text NOT NULL, task integer NOT NULL,"
    " time timestamptz NOT NULL DEFAULT now(), port text, model text, firmware text,"
    " code_crc16 integer, serial_number text, id text, result text NOT NULL, message text,"
    " seconds double precision)",
    "CREATE INDEX IF NOT EXISTS qzisp_record_time ON qzisp_record (series, time)",
    "CREATE INDEX IF NOT EXISTS qzisp_record_sn ON qzisp_record (serial_number)",
};

// From version 1 to the current one, each statement harmless to run again
// on a later version. Version 1 to 2: the range of numbers handed out per series (the monotonic
// rule), a fixed part stored as NULL (step 0: no uniqueness), the port and
// reason of an unknown number, and one row per number at most.
const char* const kUpgrade[] = {
    "ALTER TABLE qzisp_series ADD COLUMN IF NOT EXISTS sn_low bigint, ADD COLUMN IF NOT EXISTS "
    "sn_high bigint,"
    " ADD COLUMN IF NOT EXISTS id_low bigint, ADD COLUMN IF NOT EXISTS id_high bigint",
    "ALTER TABLE qzisp_number ADD COLUMN IF NOT EXISTS port text, ADD COLUMN IF NOT EXISTS reason "
    "text,"
    " ALTER COLUMN sn DROP NOT NULL, ALTER COLUMN id DROP NOT NULL",
    "UPDATE qzisp_number n SET sn = NULL FROM qzisp_series s WHERE n.series = s.name AND s.sn_step "
    "= 0",
    "UPDATE qzisp_number n SET id = NULL FROM qzisp_series s WHERE n.series = s.name AND s.id_step "
    "= 0",
    "UPDATE qzisp_series s SET sn_low = m.sl, sn_high = m.sh, id_low = m.il, id_high = m.ih FROM"
    " (SELECT series, min(sn) sl, max(sn) sh, min(id) il, max(id) ih FROM qzisp_number GROUP BY "
    "series) m"
    " WHERE m.series = s.name",
    "CREATE UNIQUE INDEX IF NOT EXISTS qzisp_number_sn ON qzisp_number (series, sn)",
    "CREATE UNIQUE INDEX IF NOT EXISTS qzisp_number_id ON qzisp_number (series, id)",
    // Version 2 to 3: a reservation in one round trip. The rules are those of
    // SqlSeriesStore::Reserve: a returned number first, else the next number
    // beyond the range handed out in the step's direction, a series that
    // would wrap into its own numbers stopped. Numbers are unsigned 64-bit
    // values kept in bigint, so they are compared with the sign bit flipped
    // and advanced modulo 2^64.
    "CREATE OR REPLACE FUNCTION qzisp_advance(v bigint, step integer) RETURNS bigint"
    " LANGUAGE sql IMMUTABLE AS $f$"
    " SELECT (CASE WHEN w >= 9223372036854775808 THEN w - 18446744073709551616 ELSE w END)::bigint"
    " FROM (SELECT mod(v::numeric + step + 18446744073709551616, 18446744073709551616) AS w) t"
    " $f$",
    // A part's next number beyond the range handed out, in the step's
    // direction (a step whose sign changed turns back past the range); NULL
    // where that would wrap round into the range.
    R"sql(CREATE OR REPLACE FUNCTION qzisp_beyond(v bigint, step integer, low bigint, high bigint)
RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE
  k constant bigint := -9223372036854775807 - 1;
BEGIN
  IF step = 0 OR low IS NULL OR high IS NULL THEN RETURN v; END IF;
  IF step > 0 AND (v # k) <= (high # k) THEN
    v := qzisp_advance(high, step);
  ELSIF step < 0 AND (v # k) >= (low # k) THEN
    v := qzisp_advance(low, step);
  END IF;
  IF (step > 0 AND (v # k) <= (high # k)) OR (step < 0 AND (v # k) >= (low # k)) THEN
    RETURN NULL;
  END IF;
  RETURN v;
END
$f$)sql",
    R"sql(CREATE OR REPLACE FUNCTION qzisp_reserve(p_series text, p_model text, p_line boolean,
    p_station text, p_task integer, p_pid integer, p_pid_start bigint, p_port text,
    p_now timestamptz,
    OUT o_status text, OUT o_model text, OUT o_seq bigint, OUT o_sn bigint, OUT o_id bigint,
    OUT o_sn_next bigint, OUT o_id_next bigint, OUT o_sn_step integer, OUT o_id_step integer,
    OUT o_low bigint, OUT o_high bigint)
LANGUAGE plpgsql AS $f$
DECLARE
  k constant bigint := -9223372036854775807 - 1;
  s record;
  b record;
BEGIN
  SELECT * INTO s FROM qzisp_series WHERE name = p_series FOR UPDATE;
  IF NOT FOUND THEN o_status := 'missing'; RETURN; END IF;
  o_model := s.model; o_sn_step := s.sn_step; o_id_step := s.id_step;
  IF s.model <> p_model THEN o_status := 'model'; RETURN; END IF;
  IF p_line AND s.sn_step = 0 THEN o_status := 'step0'; RETURN; END IF;
  SELECT n.seq, n.sn, n.id INTO b FROM qzisp_number n
    WHERE n.series = p_series AND n.state = 'returned' ORDER BY n.seq LIMIT 1;
  IF FOUND THEN
    UPDATE qzisp_number SET state = 'reserved', station = p_station, task = p_task, pid = p_pid,
      pid_start = p_pid_start, port = p_port, reserved_at = p_now, done_at = NULL
      WHERE series = p_series AND seq = b.seq;
    o_status := 'returned'; o_seq := b.seq;
    o_sn := coalesce(b.sn, s.sn_next); o_id := coalesce(b.id, s.id_next);
    o_sn_next := s.sn_next; o_id_next := s.id_next;
    RETURN;
  END IF;
  o_sn := qzisp_beyond(s.sn_next, s.sn_step, s.sn_low, s.sn_high);
  IF o_sn IS NULL THEN
    o_status := 'wrap_sn'; o_low := s.sn_low; o_high := s.sn_high; RETURN;
  END IF;
  o_id := qzisp_beyond(s.id_next, s.id_step, s.id_low, s.id_high);
  IF o_id IS NULL THEN
    o_status := 'wrap_id'; o_low := s.id_low; o_high := s.id_high; RETURN;
  END IF;
  o_seq := s.next_seq;
  o_sn_next := qzisp_advance(o_sn, s.sn_step);
  o_id_next := qzisp_advance(o_id, s.id_step);
  INSERT INTO qzisp_number (series, seq, sn, id, state, station, task, pid, pid_start, port,
      reserved_at)
    VALUES (p_series, o_seq, CASE WHEN s.sn_step <> 0 THEN o_sn END,
      CASE WHEN s.id_step <> 0 THEN o_id END, 'reserved', p_station, p_task, p_pid, p_pid_start,
      p_port, p_now);
  UPDATE qzisp_series SET sn_next = o_sn_next, id_next = o_id_next, next_seq = next_seq + 1,
    sn_low = CASE WHEN s.sn_step <> 0 AND (sn_low IS NULL OR (o_sn # k) < (sn_low # k))
                  THEN o_sn ELSE sn_low END,
    sn_high = CASE WHEN s.sn_step <> 0 AND (sn_high IS NULL OR (o_sn # k) > (sn_high # k))
                   THEN o_sn ELSE sn_high END,
    id_low = CASE WHEN s.id_step <> 0 AND (id_low IS NULL OR (o_id # k) < (id_low # k))
                  THEN o_id ELSE id_low END,
    id_high = CASE WHEN s.id_step <> 0 AND (id_high IS NULL OR (o_id # k) > (id_high # k))
                   THEN o_id ELSE id_high END
    WHERE name = p_series;
  o_status := 'new';
END
$f$)sql",
    // Version 3 to 4: each record row names its writer (the process, the
    // record file it is for, and whether the file holds it yet) and says
    // who, what and where.
    "ALTER TABLE qzisp_record ADD COLUMN IF NOT EXISTS record_id text,"
    " ADD COLUMN IF NOT EXISTS time_iso text, ADD COLUMN IF NOT EXISTS host text,"
    " ADD COLUMN IF NOT EXISTS login text, ADD COLUMN IF NOT EXISTS version text,"
    " ADD COLUMN IF NOT EXISTS sha256 text, ADD COLUMN IF NOT EXISTS lot text,"
    " ADD COLUMN IF NOT EXISTS code text, ADD COLUMN IF NOT EXISTS pid integer,"
    " ADD COLUMN IF NOT EXISTS pid_start bigint, ADD COLUMN IF NOT EXISTS record_file text,"
    " ADD COLUMN IF NOT EXISTS in_file integer NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS qzisp_record_name ON qzisp_record (record_id)",
    "CREATE INDEX IF NOT EXISTS qzisp_record_pending ON qzisp_record (station, record_file) "
    "WHERE in_file = 0",
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::unique_ptr<PgConnection> Connect(const std::string& url, std::string& error,
                                      PgStop stop = nullptr) {
  auto c = PgConnection::Open(url, error, stop);
  if (!c)
    error = "cannot reach the line database " + RedactDatabaseUrl(url) + ": " +
            ScrubPassword(error, url);
  return c;
}

}  // namespace

namespace {

// Only a URI or key=value text can carry a password: other words (and no
// line database at all) are answered without loading the client library.
bool MayHoldPassword(const std::string& url) {
  return url.find('=') != std::string::npos || url.find("://") != std::string::npos;
}

}  // namespace

std::string ScrubPassword(std::string text, const std::string& url) {
  if (!MayHoldPassword(url)) return text;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  if (!options) return text;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "password") != 0 || !o->val || !*o->val) continue;
    const std::string secret = o->val;
    for (std::size_t pos; (pos = text.find(secret)) != std::string::npos;)
      text.replace(pos, secret.size(), "***");
  }
  PQconninfoFree(options);
  return text;
}

namespace {

bool HoldsPassword(const std::string& url) {
  if (!MayHoldPassword(url)) return false;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  if (!options) return false;
  bool found = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    found |= std::strcmp(o->keyword, "password") == 0 && o->val && *o->val;
  PQconninfoFree(options);
  return found;
}

}  // namespace

LineConfig LineConfig::FromProfile(const Profile& profile) {
  LineConfig c;
  c.Database = profile.GetString("Line", "Database", "");
  // A profile that holds the line's password is for its owner's eyes only
  // (its later rewrites keep the mode).
  struct stat st {};
  if (HoldsPassword(c.Database) && ::stat(profile.Path().c_str(), &st) == 0 &&
      (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    if (::chmod(profile.Path().c_str(), st.st_mode & 0700) != 0) errno = 0;
  c.Series = profile.GetString("Line", "Series", "");
  c.Station = profile.GetString("Line", "Station", "");
  if (c.Station.empty()) c.Station = HostName();
  return c;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
  return name;
}

std::string RedactDatabaseUrl(const std::string& url) {
  // First the password as libpq reads the text, whatever form the text
  // takes (a quoted value with spaces, "password = x"); then the places a
  // password stands in a URL or in key=value text, percent-encoded or not.
  std::string out = ScrubPassword(url, url);
  // postgresql://user:PASSWORD@host...
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    const auto authorityEnd = out.find_first_of("/?", scheme + 3);
    const auto at =
        out.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && at > scheme) {
      const auto colon = out.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=PASSWORD&... and password=PASSWORD in key=value text.
  for (std::size_t pos = 0; (pos = out.find("password=", pos)) != std::string::npos;) {
    const bool starts =
        pos == 0 || out[pos - 1] == '?' || out[pos - 1] == '&' || out[pos - 1] == ' ';
    pos += 9;
    if (!starts) continue;
    auto end = out.find_first_of("& ", pos);
    if (end == std::string::npos) end = out.size();
    out.replace(pos, end - pos, "***");
  }
  return out;
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

bool PgResult::Ok() const {
  if (!r_) return false;
  const auto s = PQresultStatus(r_);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string PgResult::SqlState() const {
  const char* s = r_ ? PQresultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

namespace {

using Steady = std::chrono::steady_clock;

// How long a stop request lets a statement or a connect run before the
// connection is given up (a healthy server answers in milliseconds), and how
// long any of them may wait for a server that does not answer at all.
constexpr auto kStopGrace = std::chrono::milliseconds(300);
constexpr auto kAnswerLimit = std::chrono::seconds(30);
constexpr auto kConnectLimit = std::chrono::seconds(10);

bool Stopping(PgStop stop, Steady::time_point start) {
  return stop && stop->load() != 0 && Steady::now() - start >= kStopGrace;
}

// Waits until the socket is ready for events. false with why when a stop
// request or the limit came first.
bool WaitSocket(int fd, short events, Steady::time_point start, Steady::duration limit, PgStop stop,
                std::string& why) {
  for (;;) {
    if (Stopping(stop, start)) {
      why = "stopped while waiting for the database";
      return false;
    }
    if (Steady::now() - start >= limit) {
      why =
          Format("the database did not answer within %d s",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
      return false;
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      why = std::strerror(errno);
      return false;
    }
  }
}

}  // namespace

std::unique_ptr<PgConnection> PgConnection::Open(const std::string& url, std::string& error,
                                                 PgStop stop) {
  if (!PqLibraryLoaded(error)) return nullptr;
  // Bounded waits and a name on the server, before the connection text so
  // that its own settings win: keepalives find a server that vanished
  // without closing the connection, the server ends a statement, a lock
  // wait or a transaction left open by a station that froze, and
  // pg_stat_activity names the program.
  const char* keywords[] = {"connect_timeout",  "keepalives",
                            "keepalives_idle",  "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout",
                            "application_name", "options",
                            "dbname",           nullptr};
  const char* values[] = {"10",
                          "1",
                          "10",
                          "5",
                          "3",
                          "15000",
                          program_invocation_short_name,
                          "-c statement_timeout=20000 -c lock_timeout=10000 "
                          "-c idle_in_transaction_session_timeout=30000",
                          url.c_str(),
                          nullptr};
  const auto start = Steady::now();
  if (stop && stop->load() != 0) {
    error = "stopped before connecting";
    return nullptr;
  }
  PGconn* c = PQconnectStartParams(keywords, values, 1);
  if (!c) {
    error = "out of memory";
    return nullptr;
  }
  // Connected step by step, so that a stop or a server that does not
  // answer ends the wait (PQconnectdb would block for connect_timeout).
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (PQstatus(c) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
         state != PGRES_POLLING_FAILED) {
    std::string why;
    if (!WaitSocket(PQsocket(c), state == PGRES_POLLING_READING ? POLLIN : POLLOUT, start,
                    kConnectLimit, stop, why)) {
      error = why;
      PQfinish(c);
      return nullptr;
    }
    state = PQconnectPoll(c);
  }
  if (PQstatus(c) != CONNECTION_OK) {
    error = Trim(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  // The server's notices ("relation already exists, skipping") would go to
  // stderr: the core never prints.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(c, url));
}

PgResult PgConnection::Exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params, PgStop stop) {
  failure_.clear();
  if (broken_) {
    failure_ = "the connection was given up";
    return {};
  }
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0))
    return {};
  // Sent and answered without blocking: a stop request or a server that
  // stopped answering ends the wait, and the connection with it (its state
  // is unknown; the next call connects anew).
  const auto start = Steady::now();
  const auto giveUp = [&](const std::string& why) {
    failure_ = why;
    broken_ = true;
    return PgResult();
  };
  for (int f; (f = PQflush(conn_)) != 0;) {
    std::string why;
    if (f < 0) return {};
    if (!WaitSocket(PQsocket(conn_), POLLIN | POLLOUT, start, kAnswerLimit, stop, why))
      return giveUp(why);
    if (!PQconsumeInput(conn_)) return {};
  }
  PgResult last;
  for (;;) {
    while (PQisBusy(conn_)) {
      std::string why;
      if (!WaitSocket(PQsocket(conn_), POLLIN, start, kAnswerLimit, stop, why)) return giveUp(why);
      if (!PQconsumeInput(conn_)) return {};
    }
    PGresult* r = PQgetResult(conn_);
    if (!r) break;
    last = PgResult(r);
  }
  return last;
}

std::string PgConnection::Error() const {
  if (!failure_.empty()) return failure_;
  return Trim(PQerrorMessage(conn_));
}

bool PgExec(PgConnection& conn, PgStop stop, const std::string& sql, const SqlLink::Params& params,
            std::vector<SqlLink::Row>* rows, std::string& error, long long* changed) {
  auto r = conn.Exec(sql, params, stop);
  if (!r.Ok()) {
    error = Trim(!r.Raw() || r.Error().empty() ? conn.Error() : r.Error());
    return false;
  }
  if (changed) {
    const char* tuples = PQcmdTuples(r.Raw());
    *changed = tuples && *tuples ? std::atoll(tuples) : 0;
  }
  if (rows) {
    const int cols = PQnfields(r.Raw());
    for (int i = 0; i < r.Rows(); ++i) {
      SqlLink::Row row;
      for (int c = 0; c < cols; ++c)
        row.push_back(r.IsNull(i, c) ? SqlLink::Value() : SqlLink::Value(r.Get(i, c)));
      rows->push_back(std::move(row));
    }
  }
  return true;
}

namespace {

class PgLink : public SqlLink {
 public:
  explicit PgLink(std::string url) : url_(std::move(url)) {}

  bool Exec(const std::string& sql, const Params& params, std::vector<Row>* rows,
            std::string& error) override {
    if (!conn_) return error = "not connected", false;
    return PgExec(*conn_, stop_, sql, params, rows, error, &changed_);
  }
  bool BeginWrite(std::string& error) override { return Exec("BEGIN", {}, nullptr, error); }
  const char* LockRows() const override { return " FOR UPDATE"; }
  bool Ready(std::string& error) override {
    if (conn_ && conn_->Healthy()) return true;
    // A connection lost or given up is made anew, between chips.
    conn_ = Connect(url_, error, stop_);
    return conn_ != nullptr;
  }
  void SetStop(const std::atomic<int>* stop) override { stop_ = stop; }
  bool Lost() const override { return !conn_ || !conn_->Healthy(); }
  std::vector<std::string> Schema() const override {
    return {std::begin(kSchema), std::end(kSchema)};
  }
  int SchemaVersion() const override { return 1; }
  std::vector<std::string> Upgrade() const override {
    return {std::begin(kUpgrade), std::end(kUpgrade)};
  }
  long long Changed() const override { return changed_; }
  bool WritingWith() const override { return true; }
  std::string InList(const std::string& column, std::size_t param) const override {
    return column + " = ANY(string_to_array($" + std::to_string(param) + ", ','))";
  }
  bool ReservesOnServer() const override { return true; }

 private:
  std::string url_;
  std::unique_ptr<PgConnection> conn_;
  long long changed_ = 0;
  PgStop stop_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlSeriesStore> OpenLineSeriesStore(const LineConfig& config, bool administer) {
  SeriesStoreOptions o;
  o.Administer = administer;
  o.Station = config.Station.empty() ? HostName() : config.Station;
  o.Series = config.Series;
  o.Line = true;
  o.Where = "the line database " + RedactDatabaseUrl(config.Database);
  const std::string url = config.Database;
  o.Scrub = [url](const std::string& text) { return ScrubPassword(text, url); };
  return std::make_unique<SqlSeriesStore>(std::make_unique<PgLink>(config.Database), std::move(o));
}

bool LineInit(const std::string& url, const NewSeries& series, bool& created, std::string& error) {
  auto store = OpenLineSeriesStore({url, series.Name, ""}, true);
  SeriesState s;
  s.Name = series.Name;
  s.Model = series.Model;
  s.Next = series.Start;
  s.SnStep = series.SnStep;
  s.IdStep = series.IdStep;
  return store->CreateSeries(s, created, error);
}

bool LineRecover(const std::string& url, const std::string& series, const std::string& station,
                 std::vector<LostReservation>& out, std::string& error) {
  return OpenLineSeriesStore({url, series, station})->RecoverStation(station, out, error);
}

bool LineStatus(const std::string& url, const std::string& series, std::string& out,
                std::string& error) {
  auto store = OpenLineSeriesStore({url, series, ""});
  std::vector<SeriesState> all;
  if (!store->StatusAll(all, error)) return false;
  if (all.empty()) {
    error = series.empty() ? "the line database holds no series (see 'qzisp-cli line init')"
                           : "no series \"" + series + "\" in the line database";
    return false;
  }
  out.clear();
  for (const auto& s : all) out += SeriesStatusText(s);
  return true;
}

bool LineReport(const std::string& url, const ReportFilter& filter, std::string& out,
                std::string& error) {
  return OpenLineSeriesStore({url, filter.Series, ""})->Report(filter, out, error);
}

}  // namespace qzisp
