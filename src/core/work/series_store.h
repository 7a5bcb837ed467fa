#pragma once
// The series store's one implementation over two SQL engines: SQLite beside
// the profile on one machine, PostgreSQL for a line. The engines differ only
// in how a connection runs a statement and opens a writing transaction; the
// rules of the series are written once, here.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/work/serial_source.h"

struct sqlite3;

namespace qzisp {

struct RowWriter;

// A connection to one SQL database; every parameter is text (or NULL).
class SqlLink {
 public:
  using Value = std::optional<std::string>;
  using Row = std::vector<Value>;
  using Params = std::vector<Value>;
  virtual ~SqlLink() = default;
  // Runs one statement ($1, $2, ... name the parameters). rows, when given,
  // receives the result. false with the engine's message.
  [[nodiscard]] virtual bool Exec(const std::string& sql, const Params& params,
                                  std::vector<Row>* rows, std::string& error) = 0;
  // Opens a transaction that writes (SQLite takes the write lock at once).
  [[nodiscard]] virtual bool BeginWrite(std::string& error) = 0;
  // " FOR UPDATE" where the engine locks rows a transaction reads.
  virtual const char* LockRows() const = 0;
  // Reconnects when the connection was lost; false with a message.
  [[nodiscard]] virtual bool Ready(std::string& error) = 0;
  // The statements that create the schema when missing (version
  // SchemaVersion()), and those that bring a database of that version up to
  // kSeriesSchemaVersion; all run in one writing transaction.
  virtual std::vector<std::string> Schema() const = 0;
  virtual int SchemaVersion() const = 0;
  virtual std::vector<std::string> Upgrade() const = 0;
  // Rows a statement changed, for the last Exec.
  virtual long long Changed() const = 0;
  // Whether a WITH clause may hold an UPDATE (PostgreSQL): a change of a
  // number and its record row is then one statement, one round trip, atomic
  // on its own.
  virtual bool WritingWith() const { return false; }
  // Whether the database holds qzisp_reserve(), the reservation as one
  // statement (PostgreSQL): one round trip instead of six.
  virtual bool ReservesOnServer() const { return false; }
  // Whether the writing transactions of a process's tasks that come together
  // should be one (SQLite): every commit of a file is a sync of the disk,
  // which costs the same for one reservation as for forty.
  virtual bool GroupsWrites() const { return false; }
  // A condition that column is one of the names in parameter $param, which
  // holds them separated by commas (names of hex digits only).
  virtual std::string InList(const std::string& column, std::size_t param) const {
    return column + " IN (SELECT value FROM json_each('[\"' || replace($" + std::to_string(param) +
           ", ',', '\",\"') || '\"]'))";
  }
  // The stop request of the task the following statements serve (null:
  // none): a statement that waits on a server that does not answer ends
  // soon after it (PostgreSQL).
  virtual void SetStop(const std::atomic<int>* stop) { (void)stop; }
  // Whether the connection is gone (the server closed it, or it was given
  // up), so that the next Ready() makes it anew.
  virtual bool Lost() const { return false; }
};

// Runs one statement on an SQLite connection ($1, $2, ... name the
// parameters, bound as text); rows, when given, receives the result. false
// with SQLite's message.
[[nodiscard]] bool SqliteExec(::sqlite3* db, const std::string& sql, const SqlLink::Params& params,
                              std::vector<SqlLink::Row>* rows, std::string& error);

// The schema version both engines create.
constexpr int kSeriesSchemaVersion = 4;

struct SeriesStoreOptions {
  std::string Station;  // who reserves (the host name on one machine)
  // A line store serves one named series; a machine's store keeps one series
  // per model, named after it.
  std::string Series;
  bool Line = false;
  std::string Where;  // "the series store /x/y.series.db"
  // Fills a new series for a model on its first use (a machine's store:
  // from the profile's stored values, with the numbers an earlier version
  // left reserved there, which become unknown); null: a missing series is
  // an error.
  std::function<bool(const std::string& model, SeriesState& seed,
                     std::vector<LostReservation>& reserved)>
      Seed;
  // Writes a copy of the series (its next numbers and steps) where people
  // and programs read it, inside the commit's transaction so that copies
  // are written in the order of the commits; its failure does not undo the
  // commit (the chip passed) and is reported by MirrorError.
  std::function<bool(const SeriesState& series)> Mirror;
  // Creates and upgrades a line's schema (qzisp-cli line init); a station
  // only checks its version.
  bool Administer = false;
  // Scrubs secrets (a password in the connection text) from messages.
  std::function<std::string(const std::string&)> Scrub;
};

class SqlSeriesStore : public SerialSource {
 public:
  SqlSeriesStore(std::unique_ptr<SqlLink> link, SeriesStoreOptions options);

  bool Reserve(const SerialRequest& request, Reservation& out, std::string& error) override;
  bool Commit(const SerialRequest& request, const Reservation& reservation,
              const CycleRecord& record, std::string& error) override;
  bool Release(const SerialRequest& request, const Reservation& reservation,
               std::string& error) override;
  bool MarkUnknown(const SerialRequest& request, const Reservation& reservation,
                   const CycleRecord& record, std::string& error) override;
  bool RecordFailure(const SerialRequest& request, const CycleRecord& record,
                     std::string& error) override;
  bool Recover(std::vector<LostReservation>& lost, std::string& error) override;
  bool Status(const std::string& model, SeriesState& out, std::string& error) override;
  bool Report(const ReportFilter& filter, std::string& out, std::string& error) override;
  bool SetStart(const std::string& model, const std::uint8_t* sn, const std::uint8_t* id,
                StartOutcome& outcome, std::string& error) override;
  bool SetSteps(const std::string& model, const std::int32_t* snStep, const std::int32_t* idStep,
                std::string& error) override;
  std::string Where() const override { return options_.Where; }
  bool IsLine() const override { return options_.Line; }
  void SetViewStop(const std::atomic<int>* stop) override { viewStop_ = stop; }
  // Never waits for the database: the desktop program sets it on its
  // user-interface thread.
  void SetRecord(std::shared_ptr<ProductionRecord> record) override;
  void InFile(const std::string& recordId) override;
  // Stores which rows reached the record file since the last commit.
  ~SqlSeriesStore() override;

  // Why the last copy of the series could not be written (empty: it was).
  std::string MirrorError();
  // Every series of the store (status of all).
  [[nodiscard]] bool StatusAll(std::vector<SeriesState>& out, std::string& error);
  // Creates a series when missing (created false when it exists; it is left
  // as it is). A line series' serial step may not be 0.
  [[nodiscard]] bool CreateSeries(const SeriesState& series, bool& created, std::string& error);
  // Marks every reservation of a station unknown (the operator says it is
  // down), whether or not its processes look alive from here.
  [[nodiscard]] bool RecoverStation(const std::string& station, std::vector<LostReservation>& lost,
                                    std::string& error);

 private:
  std::string SeriesOf(const std::string& model) const;
  // Connects, creates the schema once (a line's station only checks its
  // version) and settles what earlier runs left.
  bool Ready(std::string& error);
  bool CheckSchema(std::string& error);
  bool CreateSchema(std::string& error);
  bool RetireDead(const std::string* onlyStation, bool evenAlive,
                  std::vector<LostReservation>& found, std::string& error);
  // One series' state: its row and its numbers' counts, and with withDays
  // its passes and failures by station and day (a pass over its record
  // rows). Under mutex_.
  bool LoadState(const std::string& name, bool withDays, SeriesState& s, std::string& error);
  // Reads the series row (creating it from the seed when allowed) inside
  // an open transaction.
  bool LoadSeries(const std::string& name, const std::string& model, bool create, SeriesState& s,
                  long long* nextSeq, std::string& error);
  bool Fail(std::string& error, const std::string& what);
  // After a statement failed on a connection the server closed (a restart
  // between chips): connects anew, trying for a bounded time that a stop
  // request ends. false when there is nothing to retry or no connection.
  bool Reconnect(const std::atomic<int>* stop);
  // A reservation by the server's qzisp_reserve(), in one statement.
  bool ReserveOnServer(const std::string& series, const std::string& model,
                       const SqlLink::Params& who, Reservation& r, std::string& error);
  bool WriteMirror(const std::string& series, const std::string& model, std::string& e);
  // A number's new state and its record row, atomically.
  bool SettleWithRecord(const std::string& update, const SqlLink::Params& updateParams,
                        const SqlLink::Params& recordParams, std::string& error);
  template <class Fn>
  bool Transaction(std::string& error, Fn fn);
  // One task's part of a writing transaction (see Grouped).
  using Work = std::function<bool(std::string& error)>;
  struct GroupedWork;
  // Runs work in a writing transaction, as Transaction does, where the
  // engine groups writes: the parts that other tasks bring while one
  // transaction is being written go together into the next, each in a
  // savepoint of its own, so that one part's failure undoes that part
  // alone; a failed commit fails them all. lock holds mutex_ and is let go
  // while the part waits for its turn: the store's state may change
  // meanwhile.
  bool Grouped(std::unique_lock<std::mutex>& lock, std::string& error, const Work& work);
  // The parts of one grouped transaction, run under mutex_.
  void RunGroup(const std::vector<GroupedWork*>& parts);
  // Adds to the record file the rows it lacks (see SetRecord).
  bool CompleteRecord(ProductionRecord& record, std::string& error);
  // Completes the record file when it is new to the store or rows were
  // made for it since (numbers found lost).
  bool SettleRecordFile(std::string& error);
  // The rows' names InFile was given, taken to be marked by the statement
  // that goes next; handed back when it fails.
  std::string TakeHeld();
  void ReturnHeld(const std::string& names);
  // The statement that marks the rows named in parameter $param as held in
  // the record file; MarkInFile runs it (nothing for no names).
  std::string InFileUpdate(std::size_t param) const;
  bool MarkInFile(const std::string& names, std::string& error);
  std::shared_ptr<ProductionRecord> Record() const;
  SqlLink::Value RecordFile() const;
  RowWriter Writer() const;

  std::unique_ptr<SqlLink> link_;
  SeriesStoreOptions options_;
  std::mutex mutex_;
  bool ready_ = false;
  std::string mirrorError_;
  std::atomic<const std::atomic<int>*> viewStop_{nullptr};
  std::vector<LostReservation> unheard_;  // found unknown, not yet handed to anyone
  std::vector<std::pair<std::uint64_t, std::string>>
      unsettled_;        // commits not stored: ticket, series
  RecordOrigin origin_;  // names the rows the store makes itself (numbers found lost)
  std::uint64_t selfStart_ = 0;
  mutable std::mutex recordMutex_;  // only for record_ and recordSet_
  std::shared_ptr<ProductionRecord> record_;
  unsigned recordSet_ = 0;       // counts SetRecord calls
  unsigned recordComplete_ = 0;  // the recordSet_ whose file was completed
  bool recordStale_ = false;     // rows were made for the file since
  std::mutex heldMutex_;         // only for held_
  std::string held_;             // rows in the file not marked yet, comma-separated
  std::string recordNotice_;
  // The parts waiting for the next grouped transaction, and whether one is
  // being written. groupMutex_ may be taken with mutex_ held, never the
  // other way round.
  std::mutex groupMutex_;
  std::condition_variable groupDone_;
  std::vector<GroupedWork*> groupQueue_;
  bool grouping_ = false;
};

// `status` as text: next numbers, steps, the range handed out, the count of
// numbers in each state.
std::string SeriesStatusText(const SeriesState& series);

// The SQLite engine on one file (created when missing): WAL, synchronous
// FULL, a busy wait of a minute for the write lock.
std::unique_ptr<SqlLink> OpenSqliteLink(const std::string& path, std::string& error);

// The profile's own store: one file per profile however its path is
// spelled. Found through the profile's [Series] Store key, else the store
// beside the profile's real file, else the store created for the same file
// under another name (a hard link); created on first use and seeded from the
// profile's stored values of each model.
std::unique_ptr<SqlSeriesStore> OpenProfileSeriesStore(const std::string& profilePath,
                                                       std::string& error);
// The file a profile's store is (or would be) in.
std::string ProfileSeriesStorePath(const std::string& profilePath);

}  // namespace qzisp
