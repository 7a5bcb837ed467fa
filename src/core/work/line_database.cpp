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

// Version 1 to 2: the range of numbers handed out per series (the monotonic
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
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::unique_ptr<PgConnection> Connect(const std::string& url, std::string& error) {
  auto c = PgConnection::Open(url, error);
  if (!c)
    error = "cannot reach the line database " + RedactDatabaseUrl(url) + ": " +
            ScrubPassword(error, url);
  return c;
}

}  // namespace

std::string ScrubPassword(std::string text, const std::string& url) {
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
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(c, url));
}

bool PgConnection::Reset() {
  PQreset(conn_);
  return Healthy();
}

PgResult PgConnection::Exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
}

std::string PgConnection::Error() const {
  return Trim(PQerrorMessage(conn_));
}

namespace {

class PgLink : public SqlLink {
 public:
  explicit PgLink(std::string url) : url_(std::move(url)) {}

  bool Exec(const std::string& sql, const Params& params, std::vector<Row>* rows,
            std::string& error) override {
    if (!conn_) return error = "not connected", false;
    auto r = conn_->Exec(sql, params);
    if (!r.Ok()) {
      error = Trim(r.Error().empty() ? conn_->Error() : r.Error());
      return false;
    }
    const char* tuples = PQcmdTuples(r.Raw());
    changed_ = tuples && *tuples ? std::atoll(tuples) : 0;
    if (rows) {
      const int cols = PQnfields(r.Raw());
      for (int i = 0; i < r.Rows(); ++i) {
        Row row;
        for (int c = 0; c < cols; ++c) row.push_back(r.IsNull(i, c) ? Value() : Value(r.Get(i, c)));
        rows->push_back(std::move(row));
      }
    }
    return true;
  }
  bool BeginWrite(std::string& error) override { return Exec("BEGIN", {}, nullptr, error); }
  const char* LockRows() const override { return " FOR UPDATE"; }
  bool Ready(std::string& error) override {
    if (conn_ && (conn_->Healthy() || conn_->Reset())) return true;
    conn_ = Connect(url_, error);
    return conn_ != nullptr;
  }
  std::vector<std::string> Schema() const override {
    return {std::begin(kSchema), std::end(kSchema)};
  }
  int SchemaVersion() const override { return 1; }
  std::vector<std::string> Upgrade() const override {
    return {std::begin(kUpgrade), std::end(kUpgrade)};
  }
  long long Changed() const override { return changed_; }
  bool WritingWith() const override { return true; }

 private:
  std::string url_;
  std::unique_ptr<PgConnection> conn_;
  long long changed_ = 0;
};

}  // namespace

std::unique_ptr<SqlSeriesStore> OpenLineSeriesStore(const LineConfig& config) {
  SeriesStoreOptions o;
  o.Station = config.Station.empty() ? HostName() : config.Station;
  o.Series = config.Series;
  o.Line = true;
  o.Where = "the line database " + RedactDatabaseUrl(config.Database);
  const std::string url = config.Database;
  o.Scrub = [url](const std::string& text) { return ScrubPassword(text, url); };
  return std::make_unique<SqlSeriesStore>(std::make_unique<PgLink>(config.Database), std::move(o));
}

bool LineInit(const std::string& url, const NewSeries& series, bool& created, std::string& error) {
  auto store = OpenLineSeriesStore({url, series.Name, ""});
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
