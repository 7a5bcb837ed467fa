#include "core/work/line_database.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "core/common/format.h"
#include "core/common/profile.h"
#include "core/work/production_record.h"

namespace qzisp {

std::string ScrubPassword(std::string text, const std::string& url);

namespace {

constexpr int kSchemaVersion = 1;

// Numbers are unsigned 64-bit on the chip and bigint in the database: the
// same 64 bits, read as two's complement.
std::string Int64Text(std::uint64_t v) { return std::to_string(static_cast<long long>(v)); }
std::uint64_t FromInt64Text(const std::string& text) {
  return static_cast<std::uint64_t>(std::stoll(text));
}

const char* const kSchema[] = {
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
    " station text NOT NULL, task integer NOT NULL, pid integer NOT NULL, pid_start bigint NOT NULL,"
    " reserved_at timestamptz NOT NULL DEFAULT now(), done_at timestamptz,"
    " PRIMARY KEY (series, seq))",
    "CREATE INDEX IF NOT EXISTS qzisp_number_state ON qzisp_number (series, state, station)",
    "CREATE TABLE IF NOT EXISTS qzisp_record ("
    " series text NOT NULL, seq bigint, station text NOT NULL, task integer NOT NULL,"
    " time timestamptz NOT NULL DEFAULT now(), port text, model text, firmware text,"
    " code_crc16 integer, serial_number text, id text, result text NOT NULL, message text,"
    " seconds double precision)",
    "CREATE INDEX IF NOT EXISTS qzisp_record_time ON qzisp_record (series, time)",
};

std::string SerialHexOf(std::uint64_t v) {
  std::uint8_t b[8];
  SetSerialValue(b, v);
  return SerialHex(b);
}

// Runs fn inside a transaction; rolls back when it returns false.
template <class Fn>
bool InTransaction(PgConnection& c, std::string& error, Fn fn) {
  if (auto r = c.Exec("BEGIN"); !r.Ok()) {
    error = r.Error();
    return false;
  }
  if (!fn()) {
    c.Exec("ROLLBACK");
    return false;
  }
  if (auto r = c.Exec("COMMIT"); !r.Ok()) {
    error = r.Error();
    return false;
  }
  return true;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool EnsureSchema(PgConnection& c, std::string& error) {
  // One creator at a time: two stations initialising at once would race on
  // CREATE ... IF NOT EXISTS.
  return InTransaction(c, error, [&] {
    if (auto r = c.Exec("SELECT pg_advisory_xact_lock(7193410)"); !r.Ok()) return error = r.Error(), false;
    for (const char* sql : kSchema)
      if (auto r = c.Exec(sql); !r.Ok()) return error = r.Error(), false;
    auto v = c.Exec("SELECT max(version) FROM qzisp_schema");
    if (!v.Ok()) return error = v.Error(), false;
    if (v.IsNull(0, 0)) {
      if (auto r = c.Exec("INSERT INTO qzisp_schema VALUES ($1)", {std::to_string(kSchemaVersion)}); !r.Ok())
        return error = r.Error(), false;
    } else if (std::stoi(v.Get(0, 0)) > kSchemaVersion) {
      error = Format("the line database has schema version %s; this program knows %d: update the program",
                     v.Get(0, 0).c_str(), kSchemaVersion);
      return false;
    }
    return true;
  });
}

std::unique_ptr<PgConnection> Connect(const std::string& url, std::string& error) {
  auto c = PgConnection::Open(url, error);
  if (!c) error = "cannot reach the line database " + RedactDatabaseUrl(url) + ": " + ScrubPassword(error, url);
  return c;
}

}  // namespace

std::string ScrubPassword(std::string text, const std::string& url) {
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  if (!options) return text;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "password") != 0 || !o->val || !*o->val) continue;
    const std::string secret = o->val;
    for (std::size_t pos; (pos = text.find(secret)) != std::string::npos;) text.replace(pos, secret.size(), "***");
  }
  PQconninfoFree(options);
  return text;
}

LineConfig LineConfig::FromProfile(const Profile& profile) {
  LineConfig c;
  c.Database = profile.GetString("Line", "Database", "");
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
  std::string out = url;
  // postgresql://user:PASSWORD@host...
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    const auto authorityEnd = out.find_first_of("/?", scheme + 3);
    const auto at = out.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && at > scheme) {
      const auto colon = out.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=PASSWORD&... and password=PASSWORD in key=value text.
  for (std::size_t pos = 0; (pos = out.find("password=", pos)) != std::string::npos;) {
    const bool starts = pos == 0 || out[pos - 1] == '?' || out[pos - 1] == '&' || out[pos - 1] == ' ';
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

std::unique_ptr<PgConnection> PgConnection::Open(const std::string& url, std::string& error) {
  // A bounded wait for a server that does not answer (the connection text's
  // own connect_timeout, given later, wins).
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"10", url.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keywords, values, 1);
  if (!c) {
    error = "out of memory";
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    error = Trim(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  // The server's notices ("relation already exists, skipping") would go to
  // stderr: the core never prints.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(c, url));
}

bool PgConnection::Reset() {
  PQreset(conn_);
  return Healthy();
}

PgResult PgConnection::Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
}

std::string PgConnection::Error() const { return Trim(PQerrorMessage(conn_)); }

bool LineInit(const std::string& url, const NewSeries& series, bool& created, std::string& error) {
  auto c = Connect(url, error);
  if (!c) return false;
  if (!EnsureSchema(*c, error)) return false;
  auto r = c->Exec(
      "INSERT INTO qzisp_series (name, model, sn_next, sn_step, id_next, id_step) VALUES ($1, $2, $3, $4, $5, $6) "
      "ON CONFLICT (name) DO NOTHING",
      {series.Name, series.Model, Int64Text(SerialValue(series.Start.Sn)), std::to_string(series.SnStep),
       Int64Text(SerialValue(series.Start.Id)), std::to_string(series.IdStep)});
  if (!r.Ok()) {
    error = Trim(r.Error());
    return false;
  }
  created = std::string(PQcmdTuples(r.Raw())) == "1";
  return true;
}

bool LineRecover(const std::string& url, const std::string& series, const std::string& station,
                 std::vector<LostReservation>& out, std::string& error) {
  auto c = Connect(url, error);
  if (!c) return false;
  auto r = c->Exec(
      "UPDATE qzisp_number SET state = 'unknown', done_at = now() "
      "WHERE series = $1 AND station = $2 AND state = 'reserved' RETURNING sn, id, task, pid",
      {series, station});
  if (!r.Ok()) {
    error = Trim(r.Error());
    return false;
  }
  for (int i = 0; i < r.Rows(); ++i) {
    LostReservation lost;
    SetSerialValue(lost.Values.Sn, FromInt64Text(r.Get(i, 0)));
    SetSerialValue(lost.Values.Id, FromInt64Text(r.Get(i, 1)));
    lost.Holder = "station " + station + " task " + r.Get(i, 2) + " pid " + r.Get(i, 3);
    out.push_back(lost);
  }
  return true;
}

bool LineStatus(const std::string& url, const std::string& series, std::string& out, std::string& error) {
  auto c = Connect(url, error);
  if (!c) return false;
  auto s = c->Exec("SELECT name, model, sn_next, sn_step, id_next, id_step FROM qzisp_series "
                   "WHERE $1 = '' OR name = $1 ORDER BY name",
                   {series});
  if (!s.Ok()) {
    error = Trim(s.Error());
    return false;
  }
  if (s.Rows() == 0) {
    error = series.empty() ? "the line database holds no series (see 'qzisp-cli line init')"
                           : "no series \"" + series + "\" in the line database";
    return false;
  }
  std::ostringstream o;
  for (int i = 0; i < s.Rows(); ++i) {
    const std::string name = s.Get(i, 0);
    o << "series " << name << " (model " << s.Get(i, 1) << ")\n";
    o << "  next SN " << SerialHexOf(FromInt64Text(s.Get(i, 2))) << " (step " << s.Get(i, 3) << ")  ID "
      << SerialHexOf(FromInt64Text(s.Get(i, 4))) << " (step " << s.Get(i, 5) << ")\n";
    auto n = c->Exec("SELECT state, count(*) FROM qzisp_number WHERE series = $1 GROUP BY state", {name});
    std::map<std::string, std::string> counts;
    for (int k = 0; n.Ok() && k < n.Rows(); ++k) counts[n.Get(k, 0)] = n.Get(k, 1);
    auto count = [&](const char* state) { return counts.count(state) ? counts[state] : std::string("0"); };
    o << "  numbers: programmed " << count("programmed") << ", reserved " << count("reserved") << ", returned "
      << count("returned") << ", unknown " << count("unknown") << "\n";
    auto d = c->Exec(
        "SELECT station, to_char(time, 'YYYY-MM-DD'), count(*) FILTER (WHERE result = 'pass'), "
        "count(*) FILTER (WHERE result = 'fail') FROM qzisp_record WHERE series = $1 "
        "GROUP BY 1, 2 ORDER BY 2, 1",
        {name});
    if (d.Ok() && d.Rows() > 0) {
      o << "  station              day         passes  failures\n";
      for (int k = 0; k < d.Rows(); ++k)
        o << Format("  %-20s %-10s  %6s  %8s\n", d.Get(k, 0).c_str(), d.Get(k, 1).c_str(), d.Get(k, 2).c_str(),
                    d.Get(k, 3).c_str());
    }
  }
  out = o.str();
  return true;
}

bool LineReport(const std::string& url, const ReportFilter& f, std::string& out, std::string& error) {
  auto c = Connect(url, error);
  if (!c) return false;
  auto r = c->Exec(
      "SELECT to_char(time, 'YYYY-MM-DD HH24:MI:SS'), station, task, series, port, model, firmware, code_crc16, "
      "serial_number, id, result, message, seconds FROM qzisp_record "
      "WHERE ($1 = '' OR series = $1) AND ($2 = '' OR time >= $2::date) AND ($3 = '' OR station = $3) "
      "ORDER BY time, station, task",
      {f.Series, f.Since, f.Station});
  if (!r.Ok()) {
    error = Trim(r.Error());
    if (r.SqlState().rfind("22", 0) == 0) error = "--since takes a date such as 2026-12-01: " + error;
    return false;
  }
  std::ostringstream o;
  if (f.Csv) o << "time,station,task,series,port,model,firmware,code_crc16,serial_number,id,result,message,seconds\n";
  for (int i = 0; i < r.Rows(); ++i) {
    const std::string crc = r.IsNull(i, 7) ? "" : Format("0x%04X", std::stoi(r.Get(i, 7)));
    if (f.Csv) {
      for (int k = 0; k < 13; ++k) {
        if (k) o << ',';
        o << (k == 7 ? crc : CsvField(r.Get(i, k)));
      }
      o << '\n';
    } else {
      o << r.Get(i, 0) << "  " << r.Get(i, 1) << " task " << r.Get(i, 2) << "  " << r.Get(i, 4) << "  SN "
        << r.Get(i, 8) << "  ID " << r.Get(i, 9) << "  " << r.Get(i, 10);
      if (!r.Get(i, 11).empty()) o << "  " << r.Get(i, 11);
      o << '\n';
    }
  }
  if (!f.Csv) o << r.Rows() << " cycles\n";
  out = o.str();
  return true;
}

LineSerialSource::LineSerialSource(LineConfig config) : config_(std::move(config)) {
  if (config_.Station.empty()) config_.Station = HostName();
}

std::string LineSerialSource::Where() const { return "the line database " + RedactDatabaseUrl(config_.Database); }

std::string LineSerialSource::Scrub(const std::string& text) const { return ScrubPassword(text, config_.Database); }

bool LineSerialSource::Ready(std::string& error, std::vector<LostReservation>* lost) {
  if (!conn_ || !conn_->Healthy()) {
    if (conn_ && conn_->Reset()) {
      // reconnected
    } else {
      conn_ = Connect(config_.Database, error);
      if (!conn_) return false;
    }
  }
  if (!recovered_) {
    if (!EnsureSchema(*conn_, error)) return error = Where() + ": " + error, false;
    // Reservations this station left in an earlier run whose process has
    // ended: their chips' outcome is unknown.
    auto r = conn_->Exec(
        "SELECT seq, sn, id, task, pid, pid_start FROM qzisp_number "
        "WHERE series = $1 AND station = $2 AND state = 'reserved'",
        {config_.Series, config_.Station});
    if (!r.Ok()) return error = Where() + ": " + Trim(r.Error()), false;
    for (int i = 0; i < r.Rows(); ++i) {
      const pid_t pid = static_cast<pid_t>(std::stol(r.Get(i, 4)));
      if (ProcessAlive(pid, std::stoull(r.Get(i, 5)))) continue;
      auto u = conn_->Exec(
          "UPDATE qzisp_number SET state = 'unknown', done_at = now() "
          "WHERE series = $1 AND seq = $2 AND state = 'reserved'",
          {config_.Series, r.Get(i, 0)});
      if (!u.Ok()) return error = Where() + ": " + Trim(u.Error()), false;
      if (lost) {
        LostReservation l;
        SetSerialValue(l.Values.Sn, FromInt64Text(r.Get(i, 1)));
        SetSerialValue(l.Values.Id, FromInt64Text(r.Get(i, 2)));
        l.Holder = "station " + config_.Station + " task " + r.Get(i, 3) + " pid " + r.Get(i, 4);
        lost->push_back(l);
      }
    }
    recovered_ = true;
  }
  // Commits that could not be stored: the chip may hold the number.
  while (!unsettled_.empty()) {
    auto u = conn_->Exec(
        "UPDATE qzisp_number SET state = 'unknown', done_at = now() "
        "WHERE series = $1 AND seq = $2 AND state = 'reserved'",
        {config_.Series, std::to_string(unsettled_.back().first)});
    if (!u.Ok()) return error = Where() + ": " + Trim(u.Error()), false;
    if (lost) lost->push_back({unsettled_.back().second, "station " + config_.Station + " (commit not stored)"});
    unsettled_.pop_back();
  }
  return true;
}

bool LineSerialSource::Reserve(const SerialRequest& request, Reservation& out, std::string& error) {
  std::lock_guard lock(mutex_);
  Reservation r;
  if (!Ready(error, &r.Lost)) return false;
  const pid_t self = ::getpid();
  const std::string who[] = {config_.Station, std::to_string(request.Task), std::to_string(self),
                             std::to_string(ProcessStartTime(self))};
  std::string sqlError;
  const bool ok = InTransaction(*conn_, sqlError, [&] {
    auto s = conn_->Exec(
        "SELECT model, sn_next, sn_step, id_next, id_step, next_seq FROM qzisp_series WHERE name = $1 FOR UPDATE",
        {config_.Series});
    if (!s.Ok()) return sqlError = s.Error(), false;
    if (s.Rows() != 1) return sqlError = "no series \"" + config_.Series + "\" (see 'qzisp-cli line init')", false;
    if (s.Get(0, 0) != request.Model)
      return sqlError = "series \"" + config_.Series + "\" is for model " + s.Get(0, 0) + ", not " + request.Model,
             false;
    SerialPair next;
    SetSerialValue(next.Sn, FromInt64Text(s.Get(0, 1)));
    SetSerialValue(next.Id, FromInt64Text(s.Get(0, 3)));
    // A number given back by a failed chip goes first, on any station.
    auto returned = conn_->Exec(
        "SELECT seq, sn, id FROM qzisp_number WHERE series = $1 AND state = 'returned' "
        "ORDER BY seq LIMIT 1 FOR UPDATE SKIP LOCKED",
        {config_.Series});
    if (!returned.Ok()) return sqlError = returned.Error(), false;
    if (returned.Rows() == 1) {
      SetSerialValue(r.Values.Sn, FromInt64Text(returned.Get(0, 1)));
      SetSerialValue(r.Values.Id, FromInt64Text(returned.Get(0, 2)));
      r.Ticket = std::stoull(returned.Get(0, 0));
      r.Next = next;
      auto u = conn_->Exec(
          "UPDATE qzisp_number SET state = 'reserved', station = $3, task = $4, pid = $5, pid_start = $6, "
          "reserved_at = now(), done_at = NULL WHERE series = $1 AND seq = $2",
          {config_.Series, returned.Get(0, 0), who[0], who[1], who[2], who[3]});
      return u.Ok() || (sqlError = u.Error(), false);
    }
    const std::int32_t snStep = std::stoi(s.Get(0, 2)), idStep = std::stoi(s.Get(0, 4));
    r.Values = next;
    SetSerialValue(r.Next.Sn, SerialValue(next.Sn) + static_cast<std::uint64_t>(static_cast<std::int64_t>(snStep)));
    SetSerialValue(r.Next.Id, SerialValue(next.Id) + static_cast<std::uint64_t>(static_cast<std::int64_t>(idStep)));
    r.Ticket = std::stoull(s.Get(0, 5));
    auto i = conn_->Exec(
        "INSERT INTO qzisp_number (series, seq, sn, id, state, station, task, pid, pid_start) "
        "VALUES ($1, $2, $3, $4, 'reserved', $5, $6, $7, $8)",
        {config_.Series, s.Get(0, 5), Int64Text(SerialValue(r.Values.Sn)), Int64Text(SerialValue(r.Values.Id)),
         who[0], who[1], who[2], who[3]});
    if (!i.Ok()) return sqlError = i.Error(), false;
    auto u = conn_->Exec("UPDATE qzisp_series SET sn_next = $2, id_next = $3, next_seq = next_seq + 1 WHERE name = $1",
                         {config_.Series, Int64Text(SerialValue(r.Next.Sn)), Int64Text(SerialValue(r.Next.Id))});
    return u.Ok() || (sqlError = u.Error(), false);
  });
  if (!ok) {
    error = Scrub(Where() + ": " + Trim(sqlError.empty() ? conn_->Error() : sqlError));
    return false;
  }
  out = std::move(r);
  return true;
}

bool LineSerialSource::Commit(const SerialRequest& request, const Reservation& reservation,
                              const CycleRecord& record, std::string& error) {
  std::lock_guard lock(mutex_);
  std::string sqlError;
  const std::string seq = std::to_string(reservation.Ticket);
  const bool ok = conn_ && InTransaction(*conn_, sqlError, [&] {
    // Only the reservation must reach the disk before the chip is
    // programmed. A commit lost to a crash of the server leaves the number
    // reserved, and so "unknown" later: a recorded gap, never a second chip
    // with it. One flush per chip instead of two.
    if (auto a = conn_->Exec("SET LOCAL synchronous_commit = off"); !a.Ok()) return sqlError = a.Error(), false;
    // "unknown" too: a reservation recovered while its chip was still being
    // programmed is settled by the commit that does arrive.
    auto u = conn_->Exec(
        "UPDATE qzisp_number SET state = 'programmed', done_at = now() "
        "WHERE series = $1 AND seq = $2 AND state IN ('reserved', 'unknown')",
        {config_.Series, seq});
    if (!u.Ok()) return sqlError = u.Error(), false;
    auto i = conn_->Exec(
        "INSERT INTO qzisp_record (series, seq, station, task, port, model, firmware, code_crc16, serial_number, "
        "id, result, message, seconds) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 'pass', $11, $12)",
        {config_.Series, seq, config_.Station, std::to_string(request.Task), record.Port, record.Model,
         record.Firmware, std::to_string(record.CodeCrc), record.SerialNumber, record.Id, record.Message,
         Format("%.2f", record.Seconds)});
    return i.Ok() || (sqlError = i.Error(), false);
  });
  if (!ok) {
    // Settled as "unknown" once the database answers again.
    unsettled_.push_back({static_cast<long long>(reservation.Ticket), reservation.Values});
    error = Scrub(Where() + ": " + Trim(sqlError.empty() ? (conn_ ? conn_->Error() : "not connected") : sqlError));
    return false;
  }
  return true;
}

void LineSerialSource::Release(const SerialRequest&, const Reservation& reservation) {
  std::lock_guard lock(mutex_);
  // Not stored (connection lost): the reservation stays and becomes
  // "unknown" when this station starts again: a gap, recorded.
  if (conn_) {
    std::string error;
    InTransaction(*conn_, error, [&] {
      // Lost to a crash of the server, the release leaves the number
      // "unknown" later: no flush needed.
      return conn_->Exec("SET LOCAL synchronous_commit = off").Ok() &&
             conn_->Exec("UPDATE qzisp_number SET state = 'returned', done_at = now() "
                         "WHERE series = $1 AND seq = $2 AND state = 'reserved'",
                         {config_.Series, std::to_string(reservation.Ticket)})
                 .Ok();
    });
  }
}

void LineSerialSource::RecordFailure(unsigned task, const CycleRecord& record) {
  std::lock_guard lock(mutex_);
  std::string error;
  if (!Ready(error, nullptr)) return;
  conn_->Exec(
      "INSERT INTO qzisp_record (series, station, task, port, model, firmware, code_crc16, serial_number, id, "
      "result, message, seconds) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, 'fail', $10, $11)",
      {config_.Series, config_.Station, std::to_string(task), record.Port, record.Model, record.Firmware,
       std::to_string(record.CodeCrc), record.SerialNumber, record.Id, record.Message,
       Format("%.2f", record.Seconds)});
}

bool LineSerialSource::PeekNext(const std::string&, SerialPair& out, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!Ready(error, nullptr)) return false;
  auto s = conn_->Exec("SELECT sn_next, id_next FROM qzisp_series WHERE name = $1", {config_.Series});
  if (!s.Ok() || s.Rows() != 1) {
    error = Where() + ": " + (s.Ok() ? "no series \"" + config_.Series + "\"" : Trim(s.Error()));
    return false;
  }
  SetSerialValue(out.Sn, FromInt64Text(s.Get(0, 0)));
  SetSerialValue(out.Id, FromInt64Text(s.Get(0, 1)));
  return true;
}

}  // namespace qzisp
