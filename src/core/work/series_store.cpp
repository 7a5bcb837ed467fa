#include "core/work/series_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/profile.h"
#include "core/common/time_format.h"
#include "core/image/option_layout.h"
#include "core/work/line_database.h"

namespace qzisp {

// Who wrote a row, and the record file it is for (none: NULL): a row of a
// process that ended is added to its file by the next run that writes it.
struct RowWriter {
  pid_t Pid = 0;
  std::uint64_t PidStart = 0;
  SqlLink::Value RecordFile;
};

namespace {

// Numbers are unsigned 64-bit on the chip and bigint in the database: the
// same 64 bits, read as two's complement. Order is compared here, unsigned.
std::string I64(std::uint64_t v) {
  return std::to_string(static_cast<long long>(v));
}
std::uint64_t U64(const std::string& t) {
  return static_cast<std::uint64_t>(std::stoll(t));
}
std::optional<std::uint64_t> OptU64(const SqlLink::Value& v) {
  if (!v) return std::nullopt;
  return U64(*v);
}
SqlLink::Value OptI64(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return I64(*v);
}
std::string Now() {
  return FormatLocalTime(std::time(nullptr));
}
std::string Hex(std::uint64_t v) {
  return "0x" + SerialHexOf(v);
}

// Where a part's next number goes: outside the numbers already handed out,
// in the step's direction (a step whose sign changed turns back past them,
// never into them).
std::uint64_t Beyond(std::uint64_t next, std::int32_t step, std::optional<std::uint64_t> low,
                     std::optional<std::uint64_t> high) {
  if (step == 0 || !low || !high) return next;
  if (step > 0) return next > *high ? next : SerialAdvance(*high, step);
  return next < *low ? next : SerialAdvance(*low, step);
}

// A start may be taken only where no number of the part has been handed out
// from it on.
bool StartFree(std::uint64_t start, std::int32_t step, std::optional<std::uint64_t> low,
               std::optional<std::uint64_t> high) {
  if (step == 0 || !low || !high) return true;
  return step > 0 ? start > *high : start < *low;
}

void Widen(std::optional<std::uint64_t>& low, std::optional<std::uint64_t>& high, std::uint64_t v) {
  if (!low || v < *low) low = v;
  if (!high || v > *high) high = v;
}

std::string OtherModelText(const std::string& series, const std::string& has,
                           const std::string& asked) {
  return "series \"" + series + "\" is for model " + has + ", not " + asked;
}

std::string StepZeroText(const std::string& series) {
  return "series \"" + series +
         "\" has serial number step 0, which would give every chip one number";
}

// A series that would wrap round the 64-bit numbers would come back to
// numbers it handed out: it ends there, until a new start is given.
std::string WrappedText(const std::string& series, const char* what, std::uint64_t low,
                        std::uint64_t high) {
  return Format(
      "series \"%s\" has run through the %s of 64 bits in its direction (%s to %s are used): "
      "give a new start beyond them",
      series.c_str(), what, Hex(low).c_str(), Hex(high).c_str());
}

// Counts the reservations of the process, of every store it opens (see
// Reservation::Order).
std::atomic<std::uint64_t> g_reservationOrder{0};

// Statements made for a task end soon after its stop request when the
// server does not answer.
struct StopScope {
  StopScope(SqlLink& link, const std::atomic<int>* stop) : link_(link) { link_.SetStop(stop); }
  ~StopScope() { link_.SetStop(nullptr); }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
  SqlLink& link_;
};

const char* const kResultText[] = {"pass", "fail", "stopped", "unknown"};
std::string ResultOf(const CycleRecord& r) {
  return kResultText[r.Interrupted ? 3 : r.Success ? 0 : r.Stopped ? 2 : 1];
}

// The record row's columns, in the order of RecordParams.
constexpr const char* kRecordColumns[] = {
    "series",    "seq",        "station",       "task",       "time",    "port",    "model",
    "firmware",  "code_crc16", "serial_number", "id",         "result",  "message", "seconds",
    "record_id", "time_iso",   "host",          "login",      "version", "sha256",  "lot",
    "code",      "pid",        "pid_start",     "record_file"};
constexpr std::size_t kRecordColumnCount = std::size(kRecordColumns);

// The record row's insert, its parameters numbered from first + 1.
std::string RecordInsert(std::size_t first = 0) {
  std::string sql = "INSERT INTO qzisp_record (";
  for (std::size_t k = 0; k < kRecordColumnCount; ++k)
    sql += (k ? ", " : "") + std::string(kRecordColumns[k]);
  sql += ") VALUES (";
  for (std::size_t k = 1; k <= kRecordColumnCount; ++k)
    sql += (k > 1 ? ", $" : "$") + std::to_string(first + k);
  return sql + ")";
}
const std::string kRecordInsert = RecordInsert();

SqlLink::Params RecordParams(const std::string& series, const SqlLink::Value& seq,
                             const std::string& station, unsigned task, const CycleRecord& r,
                             const RowWriter& w) {
  const std::string iso = r.Time.empty() ? FormatIsoTime(std::time(nullptr)) : r.Time;
  return {series,
          seq,
          station,
          std::to_string(task),
          LocalTimeOf(iso),
          r.Port,
          r.Model,
          r.Firmware,
          std::to_string(r.CodeCrc),
          r.SerialNumber,
          r.Id,
          ResultOf(r),
          r.Message,
          Format("%.2f", r.Seconds),
          r.RecordId.empty() ? NewRecordId() : r.RecordId,
          iso,
          r.Origin.Host,
          r.Origin.Operator,
          r.Origin.Version,
          r.Sha256,
          r.Origin.Lot,
          r.Code,
          std::to_string(w.Pid),
          std::to_string(w.PidStart),
          w.RecordFile};
}

}  // namespace

SqlSeriesStore::SqlSeriesStore(std::unique_ptr<SqlLink> link, SeriesStoreOptions options)
    : link_(std::move(link)),
      options_(std::move(options)),
      origin_(RecordOrigin::Here(options_.Station, "")),
      selfStart_(ProcessStartTime(::getpid())) {}

std::shared_ptr<ProductionRecord> SqlSeriesStore::Record() const {
  std::lock_guard lock(recordMutex_);
  return record_;
}

SqlLink::Value SqlSeriesStore::RecordFile() const {
  const auto record = Record();
  if (!record) return std::nullopt;
  return record->RealPath();
}

RowWriter SqlSeriesStore::Writer() const {
  return {::getpid(), selfStart_, RecordFile()};
}

void SqlSeriesStore::SetRecord(std::shared_ptr<ProductionRecord> record) {
  std::lock_guard lock(recordMutex_);
  record_ = std::move(record);
  ++recordSet_;
}

bool SqlSeriesStore::CompleteRecord(ProductionRecord& record, std::string& error) {
  // Rows stored for this file by runs of this station that ended before
  // writing them there (a crash between a chip's commit and its line),
  // and those of numbers found lost. Rows of programs still running are
  // theirs to write.
  std::vector<SqlLink::Row> rows;
  std::string e;
  if (!link_->Exec("SELECT record_id, time_iso, time, port, model, firmware, code_crc16, "
                   "serial_number, id, result, message, seconds, station, host, login, "
                   "version, sha256, lot, code, pid, pid_start FROM qzisp_record WHERE station = "
                   "$1 AND record_file = $2 AND in_file = 0 ORDER BY time, record_id",
                   {options_.Station, record.RealPath()}, &rows, e))
    return Fail(error, e);
  std::vector<CycleRecord> missing;
  std::string settled;  // the rows' names, comma-separated
  for (const auto& row : rows) {
    const auto get = [&](std::size_t k) { return row[k].value_or(""); };
    const pid_t pid = static_cast<pid_t>(std::atol(get(19).c_str()));
    if (pid == ::getpid() || ProcessAlive(pid, std::strtoull(get(20).c_str(), nullptr, 10)))
      continue;
    CycleRecord r;
    r.RecordId = get(0);
    r.Time = row[1] ? get(1) : get(2).substr(0, 19);
    r.Port = get(3);
    r.Model = get(4);
    r.Firmware = get(5);
    r.CodeCrc = static_cast<std::uint16_t>(std::atoi(get(6).c_str()));
    r.SerialNumber = get(7);
    r.Id = get(8);
    const std::string result = get(9);
    r.Success = result == "pass";
    r.Stopped = result == "stopped";
    r.Interrupted = result == "unknown" || result == "interrupted";
    r.Message = get(10);
    r.Seconds = std::atof(get(11).c_str());
    r.Origin = {get(12), get(13), get(14), get(15), get(17)};
    r.Sha256 = get(16);
    r.Code = get(18);
    settled += (settled.empty() ? "" : ",") + r.RecordId;
    missing.push_back(std::move(r));
  }
  std::size_t appended = 0;
  if (!record.Complete(missing, appended, e))
    return Fail(error, "the production record " + record.Path() + " cannot be completed: " + e);
  if (!MarkInFile(settled, e)) return Fail(error, e);
  if (appended != 0)
    recordNotice_ =
        Format("%zu record rows that %s lacked were added to it", appended, record.Path().c_str());
  return true;
}

std::string SqlSeriesStore::SeriesOf(const std::string& model) const {
  return options_.Line ? options_.Series : model;
}

bool SqlSeriesStore::Reconnect(const std::atomic<int>* stop) {
  if (!link_->Lost()) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    std::string e;
    if (link_->Ready(e)) return true;
    for (int i = 0; i < 10; ++i) {
      if ((stop && stop->load() != 0) || std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

bool SqlSeriesStore::Fail(std::string& error, const std::string& what) {
  error = options_.Where + ": " + what;
  if (options_.Scrub) error = options_.Scrub(error);
  return false;
}

template <class Fn>
bool SqlSeriesStore::Transaction(std::string& error, Fn fn) {
  std::string e;
  if (!link_->BeginWrite(e)) return Fail(error, e);
  if (!fn(e)) {
    std::string ignored;
    // A rollback that fails leaves nothing to undo: the connection's
    // transaction ends with it either way.
    if (!link_->Exec("ROLLBACK", {}, nullptr, ignored)) ignored.clear();
    return Fail(error, e);
  }
  if (!link_->Exec("COMMIT", {}, nullptr, e)) return Fail(error, e);
  return true;
}

struct SqlSeriesStore::GroupedWork {
  const Work* work = nullptr;
  bool done = false, ok = false;
  std::string error;
};

bool SqlSeriesStore::Grouped(std::unique_lock<std::mutex>& lock, std::string& error,
                             const Work& work) {
  if (!link_->GroupsWrites()) return Transaction(error, work);
  GroupedWork mine;
  mine.work = &work;
  std::vector<GroupedWork*> parts;
  lock.unlock();
  {
    std::unique_lock group(groupMutex_);
    groupQueue_.push_back(&mine);
    groupDone_.wait(group, [&] { return mine.done || !grouping_; });
    if (!mine.done) {
      // Nobody is writing: this task writes what has come, its own part
      // among them.
      grouping_ = true;
      parts.swap(groupQueue_);
    }
  }
  lock.lock();
  if (!parts.empty()) {
    // The others' parts are answered even should this run end by an
    // exception: their tasks wait for it.
    struct Answer {
      SqlSeriesStore& store;
      const std::vector<GroupedWork*>& parts;
      ~Answer() {
        {
          std::lock_guard group(store.groupMutex_);
          for (GroupedWork* p : parts) p->done = true;
          store.grouping_ = false;
        }
        store.groupDone_.notify_all();
      }
    } answer{*this, parts};
    for (GroupedWork* p : parts) p->error = "the transaction was not completed";
    RunGroup(parts);
  }
  // Read after done was set under groupMutex_: the writer has let go of it.
  if (!mine.ok) error = mine.error;
  return mine.ok;
}

void SqlSeriesStore::RunGroup(const std::vector<GroupedWork*>& parts) {
  const auto failAll = [&](const std::string& e) {
    for (GroupedWork* p : parts) {
      p->ok = false;
      Fail(p->error, e);
    }
  };
  std::string e;
  if (!link_->BeginWrite(e)) return failAll(e);
  const bool alone = parts.size() == 1;
  bool any = false, aborted = false;
  for (GroupedWork* part : parts) {
    GroupedWork& p = *part;
    std::string e2;
    if (alone) {
      p.ok = (*p.work)(e2);
    } else {
      if (!link_->Exec("SAVEPOINT qzisp_part", {}, nullptr, e2)) {
        aborted = true;
        e = e2;
        break;
      }
      p.ok = (*p.work)(e2);
      // Where the engine gave up the whole transaction (a full disk), the
      // savepoint went with it, and so did every part before this one.
      std::string e3;
      if ((!p.ok && !link_->Exec("ROLLBACK TO qzisp_part", {}, nullptr, e3)) ||
          !link_->Exec("RELEASE qzisp_part", {}, nullptr, e3)) {
        aborted = true;
        e = p.ok ? e3 : e2;
        break;
      }
    }
    if (!p.ok) Fail(p.error, e2);
    any = any || p.ok;
  }
  std::string ignored;
  if (aborted || !any) {
    if (!link_->Exec("ROLLBACK", {}, nullptr, ignored)) ignored.clear();
    if (aborted) failAll(e);
    return;
  }
  if (!link_->Exec("COMMIT", {}, nullptr, e)) {
    // Nothing of the group is stored. A commit SQLite could not finish
    // leaves the transaction open.
    if (!link_->Exec("ROLLBACK", {}, nullptr, ignored)) ignored.clear();
    failAll(e);
  }
}

bool SqlSeriesStore::CheckSchema(std::string& error) {
  std::string e;
  // A station changes no schema: its role may be one that cannot (it
  // needs only to read and write rows), and two versions of the program
  // on one line must not fight over it. It checks the version it needs.
  std::vector<SqlLink::Row> v;
  if (!link_->Exec("SELECT max(version) FROM qzisp_schema", {}, &v, e))
    return Fail(error,
                "the line database holds no series store (run 'qzisp-cli line init' once, as "
                "the database's owner): " +
                    e);
  const int version = v.empty() || !v[0][0] ? 0 : std::atoi(v[0][0]->c_str());
  if (version > kSeriesSchemaVersion)
    return Fail(error, Format("the line database has schema version %d; this program knows %d: "
                              "update the program",
                              version, kSeriesSchemaVersion));
  if (version < kSeriesSchemaVersion)
    return Fail(error, Format("the line database has schema version %d; this program needs %d: "
                              "run 'qzisp-cli line init' (as the database's owner) to upgrade it",
                              version, kSeriesSchemaVersion));
  return true;
}

bool SqlSeriesStore::CreateSchema(std::string& error) {
  return Transaction(error, [&](std::string& e2) {
    for (const auto& sql : link_->Schema())
      if (!link_->Exec(sql, {}, nullptr, e2)) return false;
    std::vector<SqlLink::Row> v;
    if (!link_->Exec("SELECT max(version) FROM qzisp_schema", {}, &v, e2)) return false;
    int version = v.empty() || !v[0][0] ? 0 : std::atoi(v[0][0]->c_str());
    if (version == 0) {
      version = link_->SchemaVersion();
      if (!link_->Exec("INSERT INTO qzisp_schema VALUES ($1)", {std::to_string(version)}, nullptr,
                       e2))
        return false;
    }
    if (version > kSeriesSchemaVersion) {
      e2 = Format("the database has schema version %d; this program knows %d: update the program",
                  version, kSeriesSchemaVersion);
      return false;
    }
    if (version < kSeriesSchemaVersion) {
      for (const auto& sql : link_->Upgrade())
        if (!link_->Exec(sql, {}, nullptr, e2)) return false;
      return link_->Exec("UPDATE qzisp_schema SET version = $1",
                         {std::to_string(kSeriesSchemaVersion)}, nullptr, e2);
    }
    return true;
  });
}

bool SqlSeriesStore::Ready(std::string& error) {
  std::string e;
  if (!link_->Ready(e)) return Fail(error, e);
  if (!ready_) {
    if (!(options_.Line && !options_.Administer ? CheckSchema(error) : CreateSchema(error)))
      return false;
    ready_ = true;
    // Reservations of this station's ended processes: their chips' outcome
    // is unknown. Kept until someone hears of them.
    if (!RetireDead(&options_.Station, false, unheard_, error)) {
      ready_ = false;
      return false;
    }
  }
  return SettleRecordFile(error);
}

bool SqlSeriesStore::SettleRecordFile(std::string& error) {
  std::shared_ptr<ProductionRecord> record;
  unsigned set = 0;
  {
    std::lock_guard lock(recordMutex_);
    record = record_;
    set = recordSet_;
  }
  if (record && (set != recordComplete_ || recordStale_)) {
    if (!CompleteRecord(*record, error)) return false;
    recordComplete_ = set;
    recordStale_ = false;
  }
  return true;
}

bool SqlSeriesStore::RetireDead(const std::string* onlyStation, bool evenAlive,
                                std::vector<LostReservation>& found, std::string& error) {
  return Transaction(error, [&](std::string& e) {
    std::vector<SqlLink::Row> rows;
    std::string sql =
        "SELECT series, seq, sn, id, station, task, pid, pid_start, port, (SELECT model FROM "
        "qzisp_series WHERE name = qzisp_number.series) FROM qzisp_number WHERE state = "
        "'reserved'";
    SqlLink::Params params;
    if (options_.Line) {
      sql += " AND series = $1";
      params.push_back(options_.Series);
    }
    if (onlyStation) {
      sql += Format(" AND station = $%zu", params.size() + 1);
      params.push_back(*onlyStation);
    }
    if (!link_->Exec(sql + link_->LockRows(), params, &rows, e)) return false;
    const char* reason =
        evenAlive ? "its station was declared down" : "its holder ended before its commit";
    for (const auto& row : rows) {
      const pid_t pid = static_cast<pid_t>(std::atol(row[6].value_or("0").c_str()));
      const std::uint64_t start = std::strtoull(row[7].value_or("0").c_str(), nullptr, 10);
      if (!evenAlive && ProcessAlive(pid, start)) continue;
      if (!link_->Exec("UPDATE qzisp_number SET state = 'unknown', done_at = $3, reason = $4 "
                       "WHERE series = $1 AND seq = $2",
                       {*row[0], *row[1], Now(), reason}, nullptr, e))
        return false;
      LostReservation l;
      if (row[2]) SetSerialValue(l.Values.Sn, U64(*row[2]));
      if (row[3]) SetSerialValue(l.Values.Id, U64(*row[3]));
      l.Holder = "station " + row[4].value_or("") + " task " + row[5].value_or("") + " pid " +
                 row[6].value_or("");
      l.Reason = reason;
      l.Port = row[8].value_or("");
      // The number's own record row, whoever hears of it later.
      CycleRecord r;
      r.Port = row[8].value_or("");
      r.Model = row[9].value_or("");
      r.SerialNumber = row[2] ? SerialHex(l.Values.Sn) : "";
      r.Id = row[3] ? SerialHex(l.Values.Id) : "";
      r.Interrupted = true;
      r.Message = "reserved by " + l.Holder + ": " + reason;
      r.Code = "lost";
      r.Origin = origin_;
      r.Origin.Station = row[4].value_or("");
      // Under the holder's name: the next run of this station that writes
      // a record adds the row to it. Rows of a station declared down by
      // someone else stay in the store.
      RowWriter w{pid, start, std::nullopt};
      if (!evenAlive) w.RecordFile = RecordFile();
      if (!link_->Exec(
              kRecordInsert,
              RecordParams(*row[0], *row[1], row[4].value_or(""),
                           static_cast<unsigned>(std::atoi(row[5].value_or("0").c_str())), r, w),
              nullptr, e))
        return false;
      found.push_back(l);
      recordStale_ = true;
    }
    return true;
  });
}

bool SqlSeriesStore::LoadSeries(const std::string& name, const std::string& model, bool create,
                                SeriesState& s, long long* nextSeq, std::string& e) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<SqlLink::Row> rows;
    if (!link_->Exec(
            std::string(
                "SELECT model, sn_next, sn_step, id_next, id_step, next_seq, sn_low, sn_high, "
                "id_low, id_high FROM qzisp_series WHERE name = $1") +
                link_->LockRows(),
            {name}, &rows, e))
      return false;
    if (rows.size() == 1) {
      const auto& r = rows[0];
      s.Name = name;
      s.Model = r[0].value_or("");
      SetSerialValue(s.Next.Sn, U64(r[1].value_or("0")));
      s.SnStep = std::atoi(r[2].value_or("0").c_str());
      SetSerialValue(s.Next.Id, U64(r[3].value_or("0")));
      s.IdStep = std::atoi(r[4].value_or("0").c_str());
      if (nextSeq) *nextSeq = std::atoll(r[5].value_or("1").c_str());
      s.SnLow = OptU64(r[6]);
      s.SnHigh = OptU64(r[7]);
      s.IdLow = OptU64(r[8]);
      s.IdHigh = OptU64(r[9]);
      return true;
    }
    if (!create || !options_.Seed || attempt > 0) {
      e = options_.Line ? "no series \"" + name + "\" (see 'qzisp-cli line init')"
                        : "no series for model " + model;
      return false;
    }
    SeriesState seed;
    seed.Name = name;
    seed.Model = model;
    std::vector<LostReservation> reserved;
    if (!options_.Seed(model, seed, reserved)) {
      e = "cannot read the stored serial numbers of model " + model;
      return false;
    }
    // Numbers an earlier version left reserved: their chips' outcome is
    // unknown, so they count as handed out from the start.
    for (const auto& l : reserved) {
      if (seed.SnStep != 0) Widen(seed.SnLow, seed.SnHigh, SerialValue(l.Values.Sn));
      if (seed.IdStep != 0) Widen(seed.IdLow, seed.IdHigh, SerialValue(l.Values.Id));
    }
    if (!link_->Exec(
            "INSERT INTO qzisp_series (name, model, sn_next, sn_step, id_next, id_step, next_seq, "
            "sn_low, "
            "sn_high, id_low, id_high) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
            {name, model, I64(SerialValue(seed.Next.Sn)), std::to_string(seed.SnStep),
             I64(SerialValue(seed.Next.Id)), std::to_string(seed.IdStep),
             std::to_string(reserved.size() + 1), OptI64(seed.SnLow), OptI64(seed.SnHigh),
             OptI64(seed.IdLow), OptI64(seed.IdHigh)},
            nullptr, e))
      return false;
    long long seq = 0;
    for (const auto& l : reserved) {
      ++seq;
      const SqlLink::Value sn =
          seed.SnStep != 0 ? SqlLink::Value(I64(SerialValue(l.Values.Sn))) : std::nullopt;
      const SqlLink::Value id =
          seed.IdStep != 0 ? SqlLink::Value(I64(SerialValue(l.Values.Id))) : std::nullopt;
      if (!link_->Exec(
              "INSERT INTO qzisp_number (series, seq, sn, id, state, station, task, pid, "
              "pid_start, reason, "
              "reserved_at, done_at) VALUES ($1, $2, $3, $4, 'unknown', $5, 0, 0, 0, $6, $7, $7) "
              "ON CONFLICT DO NOTHING",
              {name, std::to_string(seq), sn, id, options_.Station, l.Reason, Now()}, nullptr, e))
        return false;
      CycleRecord r;
      r.Model = model;
      r.SerialNumber = SerialHex(l.Values.Sn);
      r.Id = SerialHex(l.Values.Id);
      r.Interrupted = true;
      r.Message = "reserved by " + l.Holder + ": " + l.Reason;
      r.Code = "lost";
      r.Origin = origin_;
      if (!link_->Exec(kRecordInsert,
                       RecordParams(name, std::to_string(seq), options_.Station, 0, r,
                                    RowWriter{0, 0, RecordFile()}),
                       nullptr, e))
        return false;
      unheard_.push_back(l);
      recordStale_ = true;
    }
  }
  return false;
}

bool SqlSeriesStore::Reserve(const SerialRequest& request, Reservation& out, std::string& error) {
  std::unique_lock lock(mutex_);
  const StopScope stopScope(*link_, request.Stop);
  if (!Ready(error)) return false;
  Reservation r;
  const pid_t self = ::getpid();
  const std::string series = SeriesOf(request.Model);
  const SqlLink::Params who = {options_.Station, std::to_string(request.Task), std::to_string(self),
                               std::to_string(selfStart_), request.Port};
  // A reservation in the store's own transaction.
  const auto take = [&](std::string& e) {
    SeriesState s;
    long long seq = 0;
    if (!LoadSeries(series, request.Model, true, s, &seq, e)) return false;
    if (s.Model != request.Model) {
      e = OtherModelText(series, s.Model, request.Model);
      return false;
    }
    if (options_.Line && s.SnStep == 0) {
      e = StepZeroText(series);
      return false;
    }
    r.SnStep = s.SnStep;
    r.IdStep = s.IdStep;
    // A number given back by a chip that never received it goes first.
    // Ordered by an expression: by seq itself, SQLite walks the series'
    // numbers in the key's order looking for one given back, every number of
    // the series at every chip; this way it takes the few given back from the
    // state index and sorts them.
    std::vector<SqlLink::Row> back;
    if (!link_->Exec("SELECT seq, sn, id FROM qzisp_number WHERE series = $1 AND state = "
                     "'returned' ORDER BY seq + 0 LIMIT 1",
                     {series}, &back, e))
      return false;
    if (!back.empty()) {
      r.Values = s.Next;  // a fixed part keeps the series' value
      if (back[0][1]) SetSerialValue(r.Values.Sn, U64(*back[0][1]));
      if (back[0][2]) SetSerialValue(r.Values.Id, U64(*back[0][2]));
      r.Next = s.Next;
      r.Ticket = U64(*back[0][0]);
      return link_->Exec(
          "UPDATE qzisp_number SET state = 'reserved', station = $3, task = $4, pid = $5, "
          "pid_start = $6, port = $7, reserved_at = $8, done_at = NULL WHERE series = $1 "
          "AND seq = $2",
          {series, *back[0][0], who[0], who[1], who[2], who[3], who[4], Now()}, nullptr, e);
    }
    const std::uint64_t sn = Beyond(SerialValue(s.Next.Sn), s.SnStep, s.SnLow, s.SnHigh);
    const std::uint64_t id = Beyond(SerialValue(s.Next.Id), s.IdStep, s.IdLow, s.IdHigh);
    const struct {
      std::uint64_t value;
      std::int32_t step;
      std::optional<std::uint64_t> low, high;
      const char* what;
    } parts[] = {{sn, s.SnStep, s.SnLow, s.SnHigh, "serial numbers"},
                 {id, s.IdStep, s.IdLow, s.IdHigh, "IDs"}};
    for (const auto& p : parts) {
      if (p.step == 0 || !p.low) continue;
      if (p.step > 0 ? p.value <= *p.high : p.value >= *p.low) {
        e = WrappedText(series, p.what, *p.low, *p.high);
        return false;
      }
    }
    SetSerialValue(r.Values.Sn, sn);
    SetSerialValue(r.Values.Id, id);
    SetSerialValue(r.Next.Sn, SerialAdvance(sn, s.SnStep));
    SetSerialValue(r.Next.Id, SerialAdvance(id, s.IdStep));
    r.Ticket = static_cast<std::uint64_t>(seq);
    // A part of step 0 is a fixed value outside any series: stored as NULL,
    // it takes no part in the uniqueness of numbers.
    const SqlLink::Value snValue = s.SnStep != 0 ? SqlLink::Value(I64(sn)) : std::nullopt;
    const SqlLink::Value idValue = s.IdStep != 0 ? SqlLink::Value(I64(id)) : std::nullopt;
    if (s.SnStep != 0) Widen(s.SnLow, s.SnHigh, sn);
    if (s.IdStep != 0) Widen(s.IdLow, s.IdHigh, id);
    if (!link_->Exec("INSERT INTO qzisp_number (series, seq, sn, id, state, station, task, pid, "
                     "pid_start, port, reserved_at) VALUES ($1, $2, $3, $4, 'reserved', $5, $6, "
                     "$7, $8, $9, $10)",
                     {series, std::to_string(seq), snValue, idValue, who[0], who[1], who[2], who[3],
                      who[4], Now()},
                     nullptr, e))
      return false;
    return link_->Exec(
        "UPDATE qzisp_series SET sn_next = $2, id_next = $3, next_seq = next_seq + 1, "
        "sn_low = $4, sn_high = $5, id_low = $6, id_high = $7 WHERE name = $1",
        {series, I64(SerialValue(r.Next.Sn)), I64(SerialValue(r.Next.Id)), OptI64(s.SnLow),
         OptI64(s.SnHigh), OptI64(s.IdLow), OptI64(s.IdHigh)},
        nullptr, e);
  };
  // Its place among the reservations of this process, given where it was
  // made (a grouped transaction makes them in its parts' order).
  const auto counted = [&] {
    r.Order = ++g_reservationOrder;
    return true;
  };
  // A series that must exist already (a line's) is reserved from by the
  // server where it can: one round trip.
  const auto reserve = [&] {
    return link_->ReservesOnServer() && !options_.Seed
               ? ReserveOnServer(series, request.Model, who, r, error) && counted()
               : Grouped(lock, error, [&](std::string& e) { return take(e) && counted(); });
  };
  bool ok = reserve();
  // A server restarted between chips: the connection is made anew and the
  // reservation asked again. Should the first one have been stored after
  // all, it stays reserved by this process and is unknown after it.
  if (!ok && Reconnect(request.Stop)) {
    const std::string first = error;
    r = Reservation{};
    ok = reserve();
    if (ok) r.Notice = "the connection was made anew after: " + first;
  }
  if (!ok) return false;
  // Rows of numbers found lost by this call go to the record file before
  // anyone hears of them; should the file refuse, the next start adds them.
  if (std::string e; !SettleRecordFile(e)) r.Notice += (r.Notice.empty() ? "" : "; ") + e;
  r.Lost = std::move(unheard_);
  unheard_.clear();
  if (!recordNotice_.empty()) {
    r.Notice += (r.Notice.empty() ? "" : "; ") + recordNotice_;
    recordNotice_.clear();
  }
  out = std::move(r);
  return true;
}

bool SqlSeriesStore::ReserveOnServer(const std::string& series, const std::string& model,
                                     const SqlLink::Params& who, Reservation& r,
                                     std::string& error) {
  std::vector<SqlLink::Row> rows;
  std::string e;
  if (!link_->Exec("SELECT * FROM qzisp_reserve($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                   {series, model, options_.Line ? "true" : "false", who[0], who[1], who[2], who[3],
                    who[4], Now()},
                   &rows, e))
    return Fail(error, e);
  if (rows.size() != 1 || rows[0].size() != 11 || !rows[0][0])
    return Fail(error, "qzisp_reserve() gave no result");
  const auto& row = rows[0];
  const std::string status = *row[0];
  const auto value = [&](int i) { return U64(row[static_cast<std::size_t>(i)].value_or("0")); };
  if (status == "missing")
    return Fail(error, options_.Line ? "no series \"" + series + "\" (see 'qzisp-cli line init')"
                                     : "no series for model " + model);
  if (status == "model") return Fail(error, OtherModelText(series, row[1].value_or(""), model));
  if (status == "step0") return Fail(error, StepZeroText(series));
  if (status == "wrap_sn" || status == "wrap_id")
    return Fail(error, WrappedText(series, status == "wrap_sn" ? "serial numbers" : "IDs", value(9),
                                   value(10)));
  if (status != "new" && status != "returned")
    return Fail(error, "qzisp_reserve() gave \"" + status + "\"");
  r.Ticket = value(2);
  SetSerialValue(r.Values.Sn, value(3));
  SetSerialValue(r.Values.Id, value(4));
  SetSerialValue(r.Next.Sn, value(5));
  SetSerialValue(r.Next.Id, value(6));
  r.SnStep = std::atoi(row[7].value_or("0").c_str());
  r.IdStep = std::atoi(row[8].value_or("0").c_str());
  return true;
}

bool SqlSeriesStore::Commit(const SerialRequest& request, const Reservation& reservation,
                            const CycleRecord& record, std::string& error) {
  std::unique_lock lock(mutex_);
  const StopScope stopScope(*link_, request.Stop);
  const std::string series = SeriesOf(request.Model);
  CycleRecord passed = record;  // a commit is a pass, whatever the caller filled in
  passed.Success = true;
  passed.Stopped = passed.Interrupted = false;
  std::string e;
  bool ok = link_->Ready(e);
  if (ok) {
    // "unknown" too: a reservation retired while its chip was still being
    // programmed is settled by the commit that does arrive.
    const std::string update =
        "UPDATE qzisp_number SET state = 'programmed', done_at = $3 "
        "WHERE series = $1 AND seq = $2 AND state IN ('reserved', 'unknown')";
    const SqlLink::Params params = {series, I64(reservation.Ticket), Now()};
    const SqlLink::Params row = RecordParams(series, I64(reservation.Ticket), options_.Station,
                                             request.Task, passed, Writer());
    if (options_.Mirror) {
      const std::string held = TakeHeld();
      ok = Grouped(lock, error, [&](std::string& e2) {
        return link_->Exec(update, params, nullptr, e2) &&
               link_->Exec(kRecordInsert, row, nullptr, e2) && MarkInFile(held, e2) &&
               WriteMirror(series, request.Model, e2);
      });
      if (!ok) ReturnHeld(held);
    } else {
      ok = SettleWithRecord(update, params, row, error);
      // A server restarted between the chip's reservation and its commit:
      // once connected anew, the commit is made again unless the first one
      // was stored (it is one statement: the number's state and its record
      // row together).
      if (!ok && Reconnect(request.Stop)) {
        std::vector<SqlLink::Row> state;
        std::string e2;
        if (link_->Exec("SELECT state FROM qzisp_number WHERE series = $1 AND seq = $2",
                        {series, I64(reservation.Ticket)}, &state, e2))
          ok = (!state.empty() && state[0][0] == std::optional<std::string>("programmed")) ||
               SettleWithRecord(update, params, row, error);
      }
    }
  } else {
    Fail(error, e);
  }
  if (!ok)
    unsettled_.push_back({reservation.Ticket, series});  // unknown once the store answers again
  return ok;
}

bool SqlSeriesStore::SettleWithRecord(const std::string& update,
                                      const SqlLink::Params& updateParams,
                                      const SqlLink::Params& recordParams, std::string& error) {
  // The rows that reached the record file since the last settle are marked
  // by the same statement or transaction: no round trip of their own.
  const std::string held = TakeHeld();
  bool ok;
  if (link_->WritingWith() && !options_.Mirror) {
    // One statement: the record row's parameters follow the update's.
    const std::string record = RecordInsert(updateParams.size());
    SqlLink::Params all = updateParams;
    all.insert(all.end(), recordParams.begin(), recordParams.end());
    std::string with = "WITH settled AS (" + update + " RETURNING 1) ";
    if (!held.empty()) {
      all.push_back(held);
      with = "WITH settled AS (" + update + " RETURNING 1), marked AS (" +
             InFileUpdate(all.size()) + ") ";
    }
    std::string e;
    ok = link_->Exec(with + record, all, nullptr, e) || Fail(error, e);
  } else {
    ok = Transaction(error, [&](std::string& e) {
      return link_->Exec(update, updateParams, nullptr, e) &&
             link_->Exec(kRecordInsert, recordParams, nullptr, e) && MarkInFile(held, e);
    });
  }
  if (!ok) ReturnHeld(held);
  return ok;
}

std::string SqlSeriesStore::InFileUpdate(std::size_t param) const {
  return "UPDATE qzisp_record SET in_file = 1 WHERE " + link_->InList("record_id", param);
}

bool SqlSeriesStore::MarkInFile(const std::string& names, std::string& error) {
  return names.empty() || link_->Exec(InFileUpdate(1), {names}, nullptr, error);
}

void SqlSeriesStore::InFile(const std::string& recordId) {
  std::lock_guard lock(heldMutex_);
  held_ += (held_.empty() ? "" : ",") + recordId;
}

std::string SqlSeriesStore::TakeHeld() {
  std::lock_guard lock(heldMutex_);
  return std::exchange(held_, std::string());
}

void SqlSeriesStore::ReturnHeld(const std::string& names) {
  if (names.empty()) return;
  std::lock_guard lock(heldMutex_);
  held_ = held_.empty() ? names : names + "," + held_;
}

SqlSeriesStore::~SqlSeriesStore() {
  // The last chips' rows: marked now, or looked for at the next start. A
  // server that does not answer is given up at once.
  const std::string held = TakeHeld();
  if (held.empty() || link_->Lost()) return;
  const std::atomic<int> stop{1};
  const StopScope scope(*link_, &stop);
  std::string e;
  if (!MarkInFile(held, e)) e.clear();
}

bool SqlSeriesStore::WriteMirror(const std::string& series, const std::string& model,
                                 std::string& e) {
  if (!options_.Mirror) return true;
  SeriesState s;
  if (!LoadSeries(series, model, false, s, nullptr, e)) return false;
  mirrorError_.clear();
  if (!options_.Mirror(s)) mirrorError_ = std::strerror(errno);
  return true;
}

std::string SqlSeriesStore::MirrorError() {
  std::lock_guard lock(mutex_);
  return mirrorError_;
}

bool SqlSeriesStore::Release(const SerialRequest& request, const Reservation& reservation,
                             std::string& error) {
  std::lock_guard lock(mutex_);
  const StopScope stopScope(*link_, request.Stop);
  std::string e;
  if (!link_->Ready(e)) return Fail(error, e);
  if (!link_->Exec("UPDATE qzisp_number SET state = 'returned', done_at = $3, port = NULL "
                   "WHERE series = $1 AND seq = $2 AND state = 'reserved'",
                   {SeriesOf(request.Model), I64(reservation.Ticket), Now()}, nullptr, e))
    return Fail(error, e);
  return true;
}

bool SqlSeriesStore::MarkUnknown(const SerialRequest& request, const Reservation& reservation,
                                 const CycleRecord& record, std::string& error) {
  std::lock_guard lock(mutex_);
  const StopScope stopScope(*link_, request.Stop);
  const std::string series = SeriesOf(request.Model);
  std::string e;
  if (!link_->Ready(e)) {
    unsettled_.push_back({reservation.Ticket, series});
    return Fail(error, e);
  }
  const bool ok = SettleWithRecord(
      "UPDATE qzisp_number SET state = 'unknown', done_at = $3, port = $4, reason = $5 "
      "WHERE series = $1 AND seq = $2 AND state = 'reserved'",
      {series, I64(reservation.Ticket), Now(), record.Port, record.Message},
      RecordParams(series, I64(reservation.Ticket), options_.Station, request.Task, record,
                   Writer()),
      error);
  if (!ok) unsettled_.push_back({reservation.Ticket, series});
  return ok;
}

bool SqlSeriesStore::RecordFailure(const SerialRequest& request, const CycleRecord& record,
                                   std::string& error) {
  std::lock_guard lock(mutex_);
  const StopScope stopScope(*link_, request.Stop);
  if (!Ready(error)) return false;
  std::string e;
  if (!link_->Exec(kRecordInsert,
                   RecordParams(SeriesOf(request.Model), std::nullopt, options_.Station,
                                request.Task, record, Writer()),
                   nullptr, e))
    return Fail(error, e);
  return true;
}

bool SqlSeriesStore::Recover(std::vector<LostReservation>& lost, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!Ready(error)) return false;
  if (!RetireDead(&options_.Station, false, unheard_, error)) return false;
  for (auto& l : unheard_) lost.push_back(std::move(l));
  unheard_.clear();
  return true;
}

bool SqlSeriesStore::RecoverStation(const std::string& station, std::vector<LostReservation>& lost,
                                    std::string& error) {
  std::lock_guard lock(mutex_);
  if (!Ready(error)) return false;
  return RetireDead(&station, true, lost, error);
}

bool SqlSeriesStore::Status(const std::string& model, SeriesState& out, std::string& error) {
  if (options_.Seed) {
    // A machine's series of a model is there from its first look.
    std::lock_guard lock(mutex_);
    if (!Ready(error)) return false;
    SeriesState seeded;
    if (!Transaction(error, [&](std::string& e) {
          return LoadSeries(SeriesOf(model), model, true, seeded, nullptr, e);
        }))
      return false;
  }
  // This series alone, without its days: a run's start asks it, and every
  // series' days are a pass over every record row.
  std::lock_guard lock(mutex_);
  const StopScope stopScope(*link_, viewStop_.load());
  if (!Ready(error)) return false;
  std::string e;
  std::vector<SqlLink::Row> names;
  if (!link_->Exec("SELECT name FROM qzisp_series WHERE name = $1", {SeriesOf(model)}, &names, e))
    return Fail(error, e);
  if (names.empty())
    return Fail(error, options_.Line ? "no series \"" + options_.Series + "\""
                                     : "no series for model " + model);
  return LoadState(*names[0][0], false, out, error);
}

bool SqlSeriesStore::LoadState(const std::string& name, bool withDays, SeriesState& s,
                               std::string& error) {
  std::string e;
  s = SeriesState{};
  if (!LoadSeries(name, name, false, s, nullptr, e)) return Fail(error, e);
  // A machine's series is named after its model; LoadSeries looked it up
  // by the name given, which for a line is the configured one.
  std::vector<SqlLink::Row> counts;
  if (!link_->Exec("SELECT state, count(*) FROM qzisp_number WHERE series = $1 GROUP BY state",
                   {name}, &counts, e))
    return Fail(error, e);
  for (const auto& c : counts) {
    const long long k = std::atoll(c[1].value_or("0").c_str());
    const std::string state = c[0].value_or("");
    (state == "programmed" ? s.Programmed
     : state == "reserved" ? s.Reserved
     : state == "returned" ? s.Returned
                           : s.Unknown) = k;
  }
  if (withDays) {
    std::vector<SqlLink::Row> days;
    if (!link_->Exec(
            "SELECT station, substr(CAST(time AS text), 1, 10), "
            "sum(CASE WHEN result = 'pass' THEN 1 ELSE 0 END), "
            "sum(CASE WHEN result = 'fail' THEN 1 ELSE 0 END) FROM qzisp_record WHERE series = $1 "
            "GROUP BY 1, 2 ORDER BY 2, 1",
            {name}, &days, e))
      return Fail(error, e);
    for (const auto& d : days)
      s.Days.push_back({d[0].value_or(""), d[1].value_or(""),
                        std::atoll(d[2].value_or("0").c_str()),
                        std::atoll(d[3].value_or("0").c_str())});
  }
  s.Name = name;
  return true;
}

bool SqlSeriesStore::StatusAll(std::vector<SeriesState>& out, std::string& error) {
  std::lock_guard lock(mutex_);
  const StopScope stopScope(*link_, viewStop_.load());
  if (!Ready(error)) return false;
  std::string e;
  std::vector<SqlLink::Row> names;
  if (!link_->Exec("SELECT name FROM qzisp_series WHERE $1 = '' OR name = $1 ORDER BY name",
                   {options_.Line ? options_.Series : std::string()}, &names, e))
    return Fail(error, e);
  for (const auto& n : names) {
    SeriesState s;
    if (!LoadState(*n[0], true, s, error)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

bool SqlSeriesStore::Report(const ReportFilter& f, std::string& out, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!Ready(error)) return false;
  if (!f.Since.empty()) {
    std::tm tm{};
    const char* end = ::strptime(f.Since.c_str(), "%Y-%m-%d", &tm);
    if (!end || *end)
      return Fail(error, "--since takes a date such as 2026-12-01, not \"" + f.Since + "\"");
  }
  std::vector<SqlLink::Row> rows;
  std::string e;
  // Times are stored as "YYYY-MM-DD HH:MM:SS" text by both engines, so the
  // date filter is a comparison of text.
  if (!link_->Exec("SELECT time, station, task, series, port, model, firmware, code_crc16, "
                   "serial_number, id, "
                   "result, message, seconds FROM qzisp_record "
                   "WHERE ($1 = '' OR series = $1) AND ($2 = '' OR CAST(time AS text) >= $2) AND "
                   "($3 = '' OR station = $3) ORDER BY time, station, task",
                   {f.Series, f.Since, f.Station}, &rows, e))
    return Fail(error, e);
  std::ostringstream o;
  if (f.Csv)
    o << "time,station,task,series,port,model,firmware,code_crc16,serial_number,id,result,message,"
         "seconds\n";
  for (const auto& row : rows) {
    auto get = [&](int k) { return row[k].value_or(""); };
    std::string time = get(0).substr(0, 19);
    const std::string crc = row[7] ? Format("0x%04X", std::atoi(get(7).c_str())) : "";
    if (f.Csv) {
      for (int k = 0; k < 13; ++k) {
        if (k) o << ',';
        o << (k == 7 ? crc : k == 0 ? time : CsvField(get(k)));
      }
      o << '\n';
    } else {
      o << time << "  " << get(1) << " task " << get(2) << "  " << get(4) << "  SN " << get(8)
        << "  ID " << get(9) << "  " << get(10);
      if (!get(11).empty()) o << "  " << get(11);
      o << '\n';
    }
  }
  if (!f.Csv) o << rows.size() << " cycles\n";
  out = o.str();
  return true;
}

bool SqlSeriesStore::SetStart(const std::string& model, const std::uint8_t* sn,
                              const std::uint8_t* id, StartOutcome& outcome, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!Ready(error)) return false;
  StartOutcome o;
  const bool ok = Transaction(error, [&](std::string& e) {
    SeriesState s;
    if (!LoadSeries(SeriesOf(model), model, true, s, nullptr, e)) return false;
    bool takenAny = false;
    struct Part {
      const std::uint8_t* start;
      std::uint8_t* next;
      std::int32_t step;
      std::optional<std::uint64_t> low, high;
      bool* taken;
      const char *what, *whatZh;
    } parts[] = {
        {sn, s.Next.Sn, s.SnStep, s.SnLow, s.SnHigh, &o.SnTaken, "serial numbers", "序列号"},
        {id, s.Next.Id, s.IdStep, s.IdLow, s.IdHigh, &o.IdTaken, "IDs", "ID"}};
    for (auto& p : parts) {
      if (!p.start) continue;
      const std::uint64_t start = SerialValue(p.start);
      if (StartFree(start, p.step, p.low, p.high)) {
        if (start != SerialValue(p.next)) takenAny = true;
        SetSerialValue(p.next, start);
        continue;
      }
      *p.taken = false;
      const std::uint64_t next = Beyond(SerialValue(p.next), p.step, p.low, p.high);
      SetSerialValue(p.next, next);
      const std::uint64_t edge = p.step > 0 ? *p.high : *p.low;
      const char* dir = p.step > 0 ? "up to" : "down to";
      if (!o.Notice.empty()) o.Notice += "; ", o.NoticeZh += "；";
      o.Notice += Format("%s %s %s are used; the series continues at %s", p.what, dir,
                         Hex(edge).c_str(), Hex(next).c_str());
      o.NoticeZh +=
          Format("%s已用到%s，序列从%s继续", p.whatZh, Hex(edge).c_str(), Hex(next).c_str());
    }
    o.Next = s.Next;
    if (!link_->Exec("UPDATE qzisp_series SET sn_next = $2, id_next = $3 WHERE name = $1",
                     {s.Name, I64(SerialValue(s.Next.Sn)), I64(SerialValue(s.Next.Id))}, nullptr,
                     e))
      return false;
    // Numbers given back in the old numbering do not belong to the new one.
    return !takenAny ||
           link_->Exec("DELETE FROM qzisp_number WHERE series = $1 AND state = 'returned'",
                       {s.Name}, nullptr, e);
  });
  if (ok) outcome = o;
  return ok;
}

bool SqlSeriesStore::SetSteps(const std::string& model, const std::int32_t* snStep,
                              const std::int32_t* idStep, std::string& error) {
  if (options_.Line && snStep && *snStep == 0)
    return Fail(error,
                "a line series' serial number step may not be 0 (every chip would get one number)");
  std::lock_guard lock(mutex_);
  if (!Ready(error)) return false;
  return Transaction(error, [&](std::string& e) {
    SeriesState s;
    if (!LoadSeries(SeriesOf(model), model, true, s, nullptr, e)) return false;
    if (snStep) s.SnStep = *snStep;
    if (idStep) s.IdStep = *idStep;
    return link_->Exec("UPDATE qzisp_series SET sn_step = $2, id_step = $3 WHERE name = $1",
                       {s.Name, std::to_string(s.SnStep), std::to_string(s.IdStep)}, nullptr, e);
  });
}

bool SqlSeriesStore::CreateSeries(const SeriesState& series, bool& created, std::string& error) {
  if (options_.Line && series.SnStep == 0)
    return Fail(error,
                "a line series' serial number step may not be 0 (every chip would get one number)");
  std::lock_guard lock(mutex_);
  if (!Ready(error)) return false;
  return Transaction(error, [&](std::string& e) {
    std::vector<SqlLink::Row> rows;
    if (!link_->Exec("SELECT name FROM qzisp_series WHERE name = $1", {series.Name}, &rows, e))
      return false;
    created = rows.empty();
    if (!created) return true;
    return link_->Exec(
        "INSERT INTO qzisp_series (name, model, sn_next, sn_step, id_next, id_step) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {series.Name, series.Model, I64(SerialValue(series.Next.Sn)), std::to_string(series.SnStep),
         I64(SerialValue(series.Next.Id)), std::to_string(series.IdStep)},
        nullptr, e);
  });
}

std::string SeriesStatusText(const SeriesState& s) {
  std::ostringstream o;
  auto step = [](std::int32_t v) {
    return v == 0 ? std::string("0, a fixed value") : std::to_string(v);
  };
  o << "series " << s.Name << " (model " << s.Model << ")\n";
  o << "  next SN " << SerialHex(s.Next.Sn) << " (step " << step(s.SnStep) << ")  ID "
    << SerialHex(s.Next.Id) << " (step " << step(s.IdStep) << ")\n";
  if (s.SnLow)
    o << "  SN handed out " << SerialHexOf(*s.SnLow) << " to " << SerialHexOf(*s.SnHigh) << "\n";
  if (s.IdLow)
    o << "  ID handed out " << SerialHexOf(*s.IdLow) << " to " << SerialHexOf(*s.IdHigh) << "\n";
  o << "  numbers: programmed " << s.Programmed << ", reserved " << s.Reserved << ", returned "
    << s.Returned << ", unknown " << s.Unknown << "\n";
  if (!s.Days.empty()) o << "  station              day         passes  failures\n";
  for (const auto& d : s.Days)
    o << Format("  %-20s %-10s  %6lld  %8lld\n", d.Station.c_str(), d.Date.c_str(), d.Passes,
                d.Failures);
  return o.str();
}

// ---------------------------------------------------------------- SQLite

namespace {

const char* const kSqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS qzisp_schema (version integer NOT NULL)",
    "CREATE TABLE IF NOT EXISTS qzisp_series ("
    " name text PRIMARY KEY, model text NOT NULL,"
    " sn_next bigint NOT NULL, sn_step integer NOT NULL,"
    " id_next bigint NOT NULL, id_step integer NOT NULL,"
    " next_seq bigint NOT NULL DEFAULT 1,"
    " sn_low bigint, sn_high bigint, id_low bigint, id_high bigint,"
    " created text NOT NULL DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS qzisp_number ("
    " series text NOT NULL REFERENCES qzisp_series(name), seq bigint NOT NULL,"
    " sn bigint, id bigint,"
    " state text NOT NULL CHECK (state IN ('reserved', 'programmed', 'returned', 'unknown')),"
    " station text NOT NULL, task integer NOT NULL, pid integer NOT NULL, pid_start bigint NOT "
    "NULL,"
    " port text, reason text, reserved_at text NOT NULL, done_at text,"
    " PRIMARY KEY (series, seq))",
    "CREATE INDEX IF NOT EXISTS qzisp_number_state ON qzisp_number (series, state, station)",
    "CREATE UNIQUE INDEX IF NOT EXISTS qzisp_number_sn ON qzisp_number (series, sn)",
    "CREATE UNIQUE INDEX IF NOT EXISTS qzisp_number_id ON qzisp_number (series, id)",
    "CREATE TABLE IF NOT EXISTS qzisp_record ("
    " series text NOT NULL, seq bigint, station text NOT NULL, task integer NOT NULL,"
    " time text NOT NULL, port text, model text, firmware text,"
    " code_crc16 integer, serial_number text, id text, result text NOT NULL, message text,"
    " seconds double precision)",
    "CREATE INDEX IF NOT EXISTS qzisp_record_time ON qzisp_record (series, time)",
    "CREATE INDEX IF NOT EXISTS qzisp_record_sn ON qzisp_record (serial_number)",
};

// Version 3 to 4: each record row names its writer (the process, the
// record file it is for, and whether the file holds it yet) and says who,
// what and where: the ISO 8601 time, host, login, program version, the
// image's SHA-256, the lot, the outcome's code and the row's own name.
const char* const kSqliteUpgrade[] = {
    "ALTER TABLE qzisp_record ADD COLUMN record_id text",
    "ALTER TABLE qzisp_record ADD COLUMN time_iso text",
    "ALTER TABLE qzisp_record ADD COLUMN host text",
    "ALTER TABLE qzisp_record ADD COLUMN login text",
    "ALTER TABLE qzisp_record ADD COLUMN version text",
    "ALTER TABLE qzisp_record ADD COLUMN sha256 text",
    "ALTER TABLE qzisp_record ADD COLUMN lot text",
    "ALTER TABLE qzisp_record ADD COLUMN code text",
    "ALTER TABLE qzisp_record ADD COLUMN pid integer",
    "ALTER TABLE qzisp_record ADD COLUMN pid_start bigint",
    "ALTER TABLE qzisp_record ADD COLUMN record_file text",
    "ALTER TABLE qzisp_record ADD COLUMN in_file integer NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS qzisp_record_name ON qzisp_record (record_id)",
    "CREATE INDEX IF NOT EXISTS qzisp_record_pending ON qzisp_record (station, record_file) "
    "WHERE in_file = 0",
};

}  // namespace

// One statement on an SQLite connection, parameters bound as text.
namespace {

// Binds params to a prepared statement, steps it to its end and collects
// its rows; the statement is left reset, ready for its next use.
bool RunStatement(sqlite3* db, sqlite3_stmt* st, const SqlLink::Params& params,
                  std::vector<SqlLink::Row>* rows, std::string& error) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string name = "$" + std::to_string(i + 1);
    const int at = sqlite3_bind_parameter_index(st, name.c_str());
    if (at == 0) continue;  // a parameter the statement does not use
    const int rc = params[i] ? sqlite3_bind_text(st, at, params[i]->c_str(), -1, SQLITE_TRANSIENT)
                             : sqlite3_bind_null(st, at);
    if (rc != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
      return false;
    }
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (!rows) continue;
    SqlLink::Row row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_NULL) {
        row.push_back(std::nullopt);
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        row.push_back(std::string(text ? text : ""));
      }
    }
    rows->push_back(std::move(row));
  }
  const bool ok = rc == SQLITE_DONE;
  if (!ok) error = sqlite3_errmsg(db);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return ok;
}

}  // namespace

bool SqliteExec(sqlite3* db, const std::string& sql, const SqlLink::Params& params,
                std::vector<SqlLink::Row>* rows, std::string& error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return error = sqlite3_errmsg(db), false;
  const bool ok = RunStatement(db, st, params, rows, error);
  sqlite3_finalize(st);
  return ok;
}

namespace {

class SqliteLink : public SqlLink {
 public:
  explicit SqliteLink(sqlite3* db) : db_(db) {}
  ~SqliteLink() override {
    Forget();
    sqlite3_close_v2(db_);
  }

  // Every chip runs the same few statements: each is compiled once and kept
  // (compiling was most of a reservation's and a commit's processor time).
  // A change of the schema makes SQLite compile a kept statement again.
  bool Exec(const std::string& sql, const Params& params, std::vector<Row>* rows,
            std::string& error) override {
    sqlite3_stmt*& st = kept_[sql];
    if (!st && sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
                   SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      sqlite3_finalize(st);
      kept_.erase(sql);
      return false;
    }
    const bool ok = RunStatement(db_, st, params, rows, error);
    changed_ = sqlite3_changes(db_);
    // Statements are a handful of fixed texts; a caller that builds texts
    // of its own does not make the cache grow without end.
    if (kept_.size() > kMaxKept) Forget();
    return ok;
  }
  bool BeginWrite(std::string& error) override {
    return Exec("BEGIN IMMEDIATE", {}, nullptr, error);
  }
  const char* LockRows() const override { return ""; }
  bool GroupsWrites() const override { return true; }
  bool Ready(std::string&) override { return true; }
  std::vector<std::string> Schema() const override {
    return {std::begin(kSqliteSchema), std::end(kSqliteSchema)};
  }
  // The tables above are those of version 3; every store is brought to the
  // current version from there.
  int SchemaVersion() const override { return 3; }
  std::vector<std::string> Upgrade() const override {
    return {std::begin(kSqliteUpgrade), std::end(kSqliteUpgrade)};
  }
  long long Changed() const override { return changed_; }

 private:
  void Forget() {
    for (auto& [text, st] : kept_) sqlite3_finalize(st);
    kept_.clear();
  }

  static constexpr std::size_t kMaxKept = 64;
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
  long long changed_ = 0;
};

}  // namespace

std::unique_ptr<SqlLink> OpenSqliteLink(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  // A writer waits for another process's transaction rather than failing.
  sqlite3_busy_timeout(db, 60000);
  auto link = std::make_unique<SqliteLink>(db);
  // WAL lets readers (status, a display) run beside a reservation;
  // synchronous FULL makes every commit durable before it returns.
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
    std::vector<SqlLink::Row> ignored;
    if (!link->Exec(pragma, {}, &ignored, error)) {
      error = "cannot set up " + path + ": " + error;
      return nullptr;
    }
  }
  return link;
}

// ---------------------------------------------------------- the profile's

namespace {

// The profile's real file: symbolic links and other spellings resolved. A
// profile not created yet resolves through its folder.
std::string RealProfilePath(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    std::string out = std::string(real) + (std::string(real) == "/" ? "" : "/") + name;
    std::free(real);
    return out;
  }
  return path;
}

std::string DirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The name of the marker that ties a file to its store, so a hard link to
// the profile finds the store made for it under another name. The file is
// its device, inode and modification time: an inode freed and given to
// another file later has another time, so an old marker never leads a new
// profile to a store that is not its own.
std::string InodeMarker(const std::string& realPath) {
  struct stat st {};
  if (::stat(realPath.c_str(), &st) != 0) return {};
  return DirOf(realPath) +
         Format("/.qzisp-series-%llx-%llx-%llx.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The store a profile names, or one found for its file; empty when none.
// named tells whether the profile itself names it.
std::string FindStore(const std::string& real, bool* named = nullptr) {
  if (named) *named = false;
  const std::string key = Profile(real).GetString("Series", "Store", "");
  if (!key.empty()) {
    if (named) *named = true;
    return key;
  }
  if (Exists(real + ".series")) return real + ".series";
  const std::string marker = InodeMarker(real);
  if (!marker.empty()) {
    const std::string target = ReadLink(marker);
    if (!target.empty() && Exists(target)) return target;
  }
  return {};
}

using OptionKey = option::ProfileKey;

}  // namespace

std::string ProfileSeriesStorePath(const std::string& profilePath) {
  const std::string real = RealProfilePath(profilePath);
  const std::string found = FindStore(real);
  return found.empty() ? real + ".series" : found;
}

std::unique_ptr<SqlSeriesStore> OpenProfileSeriesStore(const std::string& profilePath,
                                                       std::string& error) {
  const std::string real = RealProfilePath(profilePath);
  bool named = false;
  std::string path = FindStore(real, &named);
  if (!path.empty() && !named) {
    // Found for this file, which does not name it (a hard link separated
    // by a write, a copy older than the store): from now on it does.
    if (!Profile(real).WriteString("Series", "Store", path)) {
      error = "cannot write the series store's place into " + real + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  if (path.empty()) {
    // First use: one creator at a time per folder, and a second look under
    // the lock (another process, perhaps through another name, may just
    // have made it).
    const std::string dir = DirOf(real);
    FileLock lock(dir + "/.qzisp-series", FileLock::Exclusive);
    if (!lock.Held()) {
      error = "cannot lock " + dir + "/.qzisp-series.lock: " + std::strerror(errno);
      return nullptr;
    }
    path = FindStore(real);
    if (path.empty()) {
      path = real + ".series";
      std::string e;
      if (!OpenSqliteLink(path, e)) {
        error = "cannot create the series store " + e;
        return nullptr;
      }
      const std::string marker = InodeMarker(real);
      if (!marker.empty() && ::symlink(path.c_str(), marker.c_str()) != 0 && errno != EEXIST) {
        error = "cannot create " + marker + ": " + std::strerror(errno);
        return nullptr;
      }
      // Every copy of the profile made from here on (an editor's, a hard
      // link that the next write separates) names this store.
      if (!Profile(real).WriteString("Series", "Store", path)) {
        error = "cannot write the series store's place into " + real + ": " + std::strerror(errno);
        return nullptr;
      }
    }
  } else if (!Exists(path)) {
    error = "the series store " + path + " named by " + real +
            " is missing; restore it (a new one would hand out numbers already programmed)";
    return nullptr;
  }
  std::string e;
  auto link = OpenSqliteLink(path, e);
  if (!link) {
    error = e;
    return nullptr;
  }
  SeriesStoreOptions o;
  o.Station = HostName();
  o.Where = "the series store " + path;
  // A model's series starts where the profile's values of that model left
  // it (they are the series of earlier versions, and stay written as a copy
  // for people and programs that read them).
  // One Profile for the store's life: its copy of the series is written
  // after every chip, and a Profile finds its lock's real path when made.
  auto profile = std::make_shared<Profile>(real);
  o.Seed = [profile](const std::string& model, SeriesState& seed,
                     std::vector<LostReservation>& reserved) {
    const auto entries = profile->GetSection(model);
    IniText ini;
    for (const auto& [k, v] : entries) {
      ini.Set(model, k, v);
      // SnReserved_<pid>_<task> = <SN16> <ID16> <start>: a chip an earlier
      // version was programming when it ended. Numbers it gave back
      // (SnReturned_) never reached a chip: a gap, nothing more.
      int pid = 0;
      unsigned task = 0;
      char sn[17] = {}, id[17] = {};
      if (k.size() > 11 && EqualsNoCase(std::string_view(k).substr(0, 11), "SnReserved_") &&
          std::sscanf(k.c_str() + 11, "%d_%u", &pid, &task) == 2 &&
          std::sscanf(v.c_str(), "%16s %16s", sn, id) == 2) {
        LostReservation l;
        if (!ParseSerialHex(sn, l.Values.Sn) || !ParseSerialHex(id, l.Values.Id)) continue;
        l.Holder = Format("pid %d task %u", pid, task);
        l.Reason = "an earlier version reserved it and ended before its commit";
        reserved.push_back(l);
      }
    }
    for (unsigned i = 0; i < 8; ++i) {
      seed.Next.Sn[i] =
          static_cast<std::uint8_t>(ParseIniInt(ini.Get(model, OptionKey(i)).value_or("0")) & 0xFF);
      seed.Next.Id[i] = static_cast<std::uint8_t>(
          ParseIniInt(ini.Get(model, OptionKey(8 + i)).value_or("0")) & 0xFF);
    }
    seed.SnStep = static_cast<std::int32_t>(ParseIniInt(ini.Get(model, "SnStep").value_or("0")));
    seed.IdStep = static_cast<std::int32_t>(ParseIniInt(ini.Get(model, "IdStep").value_or("0")));
    return true;
  };
  o.Mirror = [profile](const SeriesState& s) {
    return profile->Update([&](IniText& ini) {
      for (unsigned i = 0; i < 8; ++i) {
        ini.Set(s.Model, OptionKey(i), std::to_string(s.Next.Sn[i]));
        ini.Set(s.Model, OptionKey(8 + i), std::to_string(s.Next.Id[i]));
      }
      ini.Set(s.Model, "SnStep", std::to_string(s.SnStep));
      ini.Set(s.Model, "IdStep", std::to_string(s.IdStep));
      // What earlier versions kept beside the series lives in the store now.
      std::vector<std::string> old;
      for (const auto& [k, v] : ini.Entries(s.Model))
        for (const char* prefix : {"SnReserved_", "SnReturned_", "SnStart", "IdStart"})
          if (k.size() >= std::strlen(prefix) &&
              EqualsNoCase(std::string_view(k).substr(0, std::strlen(prefix)), prefix))
            old.push_back(k);
      for (const auto& k : old) ini.Remove(s.Model, k);
      return true;
    });
  };
  return std::make_unique<SqlSeriesStore>(std::move(link), std::move(o));
}

}  // namespace qzisp
