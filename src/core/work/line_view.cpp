/*
 * Reads a production line's series store for a page and for CSV reports, and renders what it reads
 * as JSON. Request parameters are validated into a LineViewQuery, and the language is chosen from
 * an Accept-Language header. LineView then runs its queries through an SqlLink, one call at a time
 * under its mutex, calling Ready before each so that a lost connection is opened again. Every
 * error passes through Fail, which prefixes the source and scrubs the text. Two read-only links
 * back it: a PostgreSQL session set to read-only transactions with a 10 s statement timeout, and
 * an SQLite file opened read-only that waits out the stations' commits.
 */
#include "core/work/line_view.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/common/format.h"
#include "core/common/time_format.h"
#include "core/work/line_database.h"
#include "core/work/production_record.h"

namespace qzisp {
namespace {

// The report's columns, as `line report` selects them.
constexpr const char* kRecordColumns =
    "CAST(time AS text), station, task, series, port, model, firmware, code_crc16, serial_number, "
    "id, result, message, seconds";

// Maps a row selected with kRecordColumns to a LineRecordRow: a missing or null column becomes
// empty text. The time is cut to 19 characters and an ISO 'T' at index 10 becomes a space, so
// "YYYY-MM-DDTHH:MM:SS.fff" shows as "YYYY-MM-DD HH:MM:SS".
LineRecordRow RecordRow(const SqlLink::Row& r) {
  auto get = [&](std::size_t k) { return k < r.size() ? r[k].value_or("") : std::string(); };
  LineRecordRow row;
  row.Time = get(0).substr(0, 19);
  if (row.Time.size() > 10 && row.Time[10] == 'T') row.Time[10] = ' ';
  row.Station = get(1);
  row.Task = get(2);
  row.Series = get(3);
  row.Port = get(4);
  row.Model = get(5);
  row.Firmware = get(6);
  // The CRC column holds a decimal integer, shown as four hex digits: "4660" gives "0x1234". A
  // null column gives empty text, and text atoi cannot read gives "0x0000".
  row.CodeCrc = r.size() > 7 && r[7] ? Format("0x%04X", std::atoi(get(7).c_str())) : "";
  row.SerialNumber = get(8);
  row.Id = get(9);
  row.Result = get(10);
  row.Message = get(11);
  row.Seconds = get(12);
  return row;
}

// A null value counts as 0, as does text atoll cannot read.
long long Number(const SqlLink::Value& v) {
  return v ? std::atoll(v->c_str()) : 0;
}

// A stored number (the 64 bits read as signed) as 16 hex digits.
std::string StoredHex(const SqlLink::Value& v) {
  // The column holds the 64 bits as a signed decimal, and the cast back to unsigned restores them,
  // so "-1" gives all sixteen digits F. Null or empty gives empty text, which OptHex renders as
  // JSON null.
  if (!v || v->empty()) return "";
  return SerialHexOf(static_cast<std::uint64_t>(std::strtoll(v->c_str(), nullptr, 10)));
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ':';
}

// A filter name is 1 to 64 characters, each of them accepted by IsNameChar; the empty text is
// refused here and is checked by the caller instead.
bool IsName(const std::string& s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), IsNameChar);
}

// The shape is checked first (ten characters, dashes at 4 and 7, digits elsewhere). strptime must
// then consume the whole text, which refuses month or day fields outside its ranges.
bool IsDate(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 4 && i != 7 && (s[i] < '0' || s[i] > '9')) return false;
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%Y-%m-%d", &tm);
  return end && !*end;
}

void AddCounts(LineCounts& to, long long passed, long long failed, long long stopped) {
  to.Passed += passed;
  to.Failed += failed;
  to.Stopped += stopped;
}

}  // namespace

// Trims spaces and tabs, drops a 0x prefix, then left-pads with zeros and uppercases: " 0x1a2 "
// gives "00000000000001A2". hex16 is written only on success; empty input or more than 16 digits
// fails.
bool ParseSerialSearch(std::string_view text, std::string& hex16) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // A bare "0x" is not stripped, since its size is not above 2; its 'x' then fails the hex test.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 16) return false;
  std::string out(16 - text.size(), '0');
  for (char c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    out += c;
  }
  hex16 = out;
  return true;
}

// Checks a raw query string: every '&'-separated piece must be name=value with a non-empty name
// and exactly one '='. No piece may hold a control character, space, byte 0x7F or above, or '#',
// and each '%' must have two hex digits after it. An empty query passes.
bool WellFormedQuery(std::string_view query) {
  if (query.empty()) return true;
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    // "=x" (eq 0), "a" (no '='), "a=b=c" (a second '=') and the empty piece left by "a=1&&b=2" or
    // a trailing '&' all fail here.
    if (eq == 0 || eq == std::string_view::npos ||
        piece.find('=', eq + 1) != std::string_view::npos)
      return false;
    for (std::size_t i = 0; i < piece.size(); ++i)
      if (piece[i] <= ' ' || piece[i] >= 0x7F || piece[i] == '#' ||
          (piece[i] == '%' && (i + 2 >= piece.size() || !hex(piece[i + 1]) || !hex(piece[i + 2]))))
        return false;
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

// Visits each distinct key once; upper_bound skips the key's repeats. Values are validated into a
// fresh query, and out is assigned only after every key passed, so a refused request leaves out
// untouched. Keys not given keep LineViewQuery's defaults; lang and token are only checked, not
// stored.
bool ParseLineViewParams(const std::multimap<std::string, std::string>& params, LineViewQuery& out,
                         std::string& error) {
  LineViewQuery q;
  for (auto it = params.begin(); it != params.end(); it = params.upper_bound(it->first)) {
    const std::string& key = it->first;
    const std::string& value = it->second;
    // Keys are echoed in the message: only a known one is.
    static const char* const kKeys[] = {"series", "station", "hours", "sn",
                                        "since",  "lang",    "token"};
    // The unknown test comes before the duplicate test, so a repeated unknown key is still
    // reported without its name.
    if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) ==
        std::end(kKeys))
      return error = "unknown parameter", false;
    if (params.count(key) > 1) return error = key + " given twice", false;
    if (key == "series" || key == "station") {
      // An empty series or station is accepted and means no filter: Summary and ReportCsv add no
      // condition for empty text.
      if (!value.empty() && !IsName(value))
        return error = key + " takes a name of letters, digits and -_.: (up to 64)", false;
      (key == "series" ? q.Series : q.Station) = value;
    } else if (key == "hours") {
      long v = 0;
      // At most three digits, so strtol cannot overflow and signs or spaces are refused; "0" and
      // "169" then fail the 1 to 168 range.
      const bool digits =
          !value.empty() && value.size() <= 3 &&
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digits) v = std::strtol(value.c_str(), nullptr, 10);
      if (!digits || v < 1 || v > 168) return error = "hours takes 1 to 168", false;
      q.Hours = static_cast<int>(v);
    } else if (key == "sn") {
      if (!ParseSerialSearch(value, q.Serial))
        return error = "sn takes 1 to 16 hexadecimal digits", false;
    } else if (key == "since") {
      // An empty since means no lower time bound in ReportCsv.
      if (!value.empty() && !IsDate(value))
        return error = "since takes a date such as 2026-12-01", false;
      q.Since = value;
    } else if (key == "lang") {
      if (value != "en" && value != "zh") return error = "lang takes en or zh", false;
    } else if (key == "token") {
      if (value.size() > 256) return error = "token too long", false;
    }
  }
  out = q;
  return true;
}

bool SameSecret(std::string_view given, std::string_view ours) {
  // Every byte of the given text is looked at, against ours repeated, so
  // neither the place of a difference nor the length of our secret shows
  // in the time taken.
  unsigned diff = given.size() != ours.size() ? 1u : 0u;
  // An empty secret matches nothing, not even an empty given text; the test also keeps i %
  // ours.size() from dividing by zero.
  if (ours.empty()) return false;
  for (std::size_t i = 0; i < given.size(); ++i)
    diff |=
        static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(ours[i % ours.size()]);
  return diff == 0;
}

// Picks "zh" or "en" from an Accept-Language header. Each comma item gives a tag and a q (default
// 1), and for each language the highest q and its position are kept. "en-US,zh;q=0.9" gives en (1
// against 0.9). "zh-CN;q=0.8,en;q=0.8" is a tie won by the earlier item, zh. An empty header gives
// en.
std::string ChooseLanguage(std::string_view header) {
  double zh = -1, en = -1;
  int order = 0, zhOrder = 0, enOrder = 0;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    ++order;
    double q = 1;
    if (const auto semi = item.find(';'); semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      item = item.substr(0, semi);
      while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
      if (params.size() >= 2 && params.substr(0, 2) == "q=") {
        // Up to five characters after "q=" are read, as in "0.875". Text strtod cannot read, a
        // value outside 0 to 1, or NaN (which fails both comparisons) becomes 0.
        const std::string text(params.substr(2, 5));
        char* end = nullptr;
        q = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || !(q >= 0 && q <= 1)) q = 0;
      }
    }
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    std::string tag(item.substr(0, 2));
    for (auto& c : tag) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Only a two-letter tag, alone or followed by '-', counts: "zh-TW" and "EN" count, "zho" and
    // "*" do not.
    if (item.size() != 2 && (item.size() < 3 || item[2] != '-')) continue;
    if (tag == "zh" && q > zh) zh = q, zhOrder = order;
    if (tag == "en" && q > en) en = q, enOrder = order;
  }
  // A best q of 0 counts as absent: with neither language acceptable the answer is en.
  if (zh <= 0) return "en";
  if (en <= 0) return "zh";
  return zh > en || (zh == en && zhOrder < enOrder) ? "zh" : "en";
}

// Passed as a percentage of passed plus failed; stopped rows do not count. 45 passed and 5 failed
// give 90.0, and nothing judged gives -1, which the JSON shows as null.
double LineCounts::Yield() const {
  const long long judged = Passed + Failed;
  return judged > 0 ? 100.0 * static_cast<double>(Passed) / static_cast<double>(judged) : -1;
}

// timestamps: the record's time column is a timestamp type, so the hourly query uses date_trunc
// and to_char; otherwise it is text and is cut with substr.
LineView::LineView(std::unique_ptr<SqlLink> link, std::string source,
                   std::function<std::string(const std::string&)> scrub, bool timestamps)
    : link_(std::move(link)),
      source_(std::move(source)),
      scrub_(std::move(scrub)),
      timestamps_(timestamps) {}

// Returns false so that callers can write return Fail(...). The scrub runs over the whole message,
// source prefix included.
bool LineView::Fail(std::string& error, const std::string& what) const {
  error = source_ + ": " + what;
  if (scrub_) error = scrub_(error);
  return false;
}

// An empty only lists every series by name; a given name yields just that name, or nothing when no
// such series exists. names is appended to, not cleared.
bool LineView::SeriesNames(const std::string& only, std::vector<std::string>& names,
                           std::string& e) {
  std::vector<SqlLink::Row> rows;
  if (!link_->Exec(only.empty() ? "SELECT name FROM qzisp_series ORDER BY name"
                                : "SELECT name FROM qzisp_series WHERE name = $1",
                   only.empty() ? SqlLink::Params{} : SqlLink::Params{only}, &rows, e))
    return false;
  for (const auto& r : rows) names.push_back(r[0].value_or(""));
  return true;
}

// For each series, or only query.Series, gathers the series row, its number counts by state, the
// records of the last query.Hours hours per station and hour, and its latest failures. The
// per-series results are merged into the station, hour and failure lists. out is replaced only
// when every query succeeded.
bool LineView::Summary(const LineViewQuery& query, LineSummary& out, std::string& error) {
  std::lock_guard lock(mutex_);
  std::string e;
  if (!link_->Ready(e)) return Fail(error, e);
  const std::time_t now = std::time(nullptr);
  LineSummary s;
  s.Now = FormatLocalTime(now);
  // The window start is local time, passed as text parameter $2; hours 8 at 14:00 gives 06:00.
  s.Since = FormatLocalTime(now - static_cast<std::time_t>(query.Hours) * 3600);
  s.Hours = query.Hours;
  const std::string hourAgo = FormatLocalTime(now - 3600);
  // A station with any record since this time counts as running.
  const std::string recent = FormatLocalTime(now - kRunningMinutes * 60);

  std::vector<SqlLink::Row> rows;
  if (!link_->Exec(
          "SELECT name, model, sn_next, sn_step, id_next, id_step, sn_low, sn_high, "
          "id_low, id_high FROM qzisp_series" +
              std::string(query.Series.empty() ? "" : " WHERE name = $1") + " ORDER BY name",
          query.Series.empty() ? SqlLink::Params{} : SqlLink::Params{query.Series}, &rows, e))
    return Fail(error, e);
  std::map<std::string, LineStationView> stations;
  std::map<std::pair<std::string, std::string>, LineCounts> hours;
  std::vector<LineRecordRow> failures;
  for (const auto& r : rows) {
    LineSeriesView v;
    v.Name = r[0].value_or("");
    v.Model = r[1].value_or("");
    v.NextSn = StoredHex(r[2]);
    v.SnStep = static_cast<int>(Number(r[3]));
    v.NextId = StoredHex(r[4]);
    v.IdStep = static_cast<int>(Number(r[5]));
    v.SnLow = StoredHex(r[6]);
    v.SnHigh = StoredHex(r[7]);
    v.IdLow = StoredHex(r[8]);
    v.IdHigh = StoredHex(r[9]);
    // Each count from the index on (series, state, station).
    std::vector<SqlLink::Row> counts;
    if (!link_->Exec("SELECT state, station, count(*) FROM qzisp_number WHERE series = $1 "
                     "GROUP BY state, station",
                     {v.Name}, &counts, e))
      return Fail(error, e);
    for (const auto& c : counts) {
      const std::string state = c[0].value_or("");
      const long long k = Number(c[2]);
      if (state == "programmed") v.Programmed += k;
      if (state == "returned") v.Returned += k;
      if (state == "unknown") v.Unknown += k;
      if (state == "reserved") {
        v.Reserved += k;
        // A station holding reservations gets an entry even without records in the window; the
        // loop at the end marks it running.
        auto& st = stations[c[1].value_or("")];
        st.Reserved += k;
      }
    }
    // The shift from the index on (series, time): per station and hour.
    std::vector<SqlLink::Row> byHour;
    // A timestamp is cut to its hour as a timestamp and turned into text
    // once per group: text made of every row's time costs more than the
    // rest of the query together.
    const std::string hour = timestamps_ ? "to_char(date_trunc('hour', time), 'YYYY-MM-DD HH24')"
                                         : "substr(time, 1, 13)";
    const std::string last =
        timestamps_ ? "to_char(max(time), 'YYYY-MM-DD HH24:MI:SS')" : "max(time)";
    const std::string group = timestamps_ ? "station, date_trunc('hour', time)" : "1, 2";
    // Columns are station, hour, passes, fails, stopped-like results (stopped, interrupted,
    // unknown), latest time, rows since $3 (the last hour) and rows since $4 (the running window).
    // In text mode "1, 2" groups by the station and the 13-character hour prefix.
    if (!link_->Exec("SELECT station, " + hour +
                         ", sum(CASE WHEN result = 'pass' THEN 1 ELSE 0 END), "
                         "sum(CASE WHEN result = 'fail' THEN 1 ELSE 0 END), "
                         "sum(CASE WHEN result IN ('stopped', 'interrupted', 'unknown') THEN 1 "
                         "ELSE 0 END), " +
                         last +
                         ", sum(CASE WHEN time >= $3 THEN 1 ELSE 0 END), "
                         "sum(CASE WHEN time >= $4 THEN 1 ELSE 0 END) "
                         "FROM qzisp_record WHERE series = $1 AND time >= $2 GROUP BY " +
                         group,
                     {v.Name, s.Since, hourAgo, recent}, &byHour, e))
      return Fail(error, e);
    for (const auto& h : byHour) {
      const std::string station = h[0].value_or("");
      std::string hour = h[1].value_or("");
      if (hour.size() > 10 && hour[10] == 'T') hour[10] = ' ';
      const long long passed = Number(h[2]), failed = Number(h[3]), stopped = Number(h[4]);
      // The hour and station cells and each station's Shift add up across series, so two series on
      // one station share a row.
      AddCounts(hours[{hour, station}], passed, failed, stopped);
      auto& st = stations[station];
      AddCounts(st.Shift, passed, failed, stopped);
      std::string last = h[5].value_or("").substr(0, 19);
      if (last.size() > 10 && last[10] == 'T') last[10] = ' ';
      // A text comparison orders these times, since all share the "YYYY-MM-DD HH:MM:SS" form; the
      // initial empty text loses to any time.
      st.Last = std::max(st.Last, last);
      st.LastHour += Number(h[6]);
      if (Number(h[7]) > 0) st.Running = true;
    }
    std::vector<SqlLink::Row> failed;
    // Each series gives up to kFailures newest non-pass rows. After the loop they are merged,
    // sorted newest first and trimmed, which keeps the kFailures newest over all series.
    if (!link_->Exec(Format("SELECT %s FROM qzisp_record WHERE series = $1 AND result <> 'pass' "
                            "ORDER BY time DESC LIMIT %d",
                            kRecordColumns, kFailures),
                     {v.Name}, &failed, e))
      return Fail(error, e);
    for (const auto& f : failed) failures.push_back(RecordRow(f));
    s.Series.push_back(std::move(v));
  }
  // The map iterates in name order, so stations come out sorted by name; hours likewise by hour,
  // then station.
  for (auto& [name, st] : stations) {
    st.Station = name;
    if (st.Reserved > 0) st.Running = true;
    s.Stations.push_back(std::move(st));
  }
  for (const auto& [key, counts] : hours) s.ByHour.push_back({key.first, key.second, counts});
  // stable_sort keeps rows of equal time in the order their series were read.
  std::stable_sort(failures.begin(), failures.end(),
                   [](const LineRecordRow& a, const LineRecordRow& b) { return a.Time > b.Time; });
  if (failures.size() > static_cast<std::size_t>(kFailures)) failures.resize(kFailures);
  s.Failures = std::move(failures);
  out = std::move(s);
  return true;
}

// Looks the serial number up in the number table of each chosen series, with its state, station,
// port and reason, and then in the record, oldest first. The number table is searched by the
// signed decimal form StoredHex reads back; the record is searched by the 16-digit hex text.
bool LineView::History(const LineViewQuery& query, LineSerialHistory& out, std::string& error) {
  std::lock_guard lock(mutex_);
  std::string e;
  if (!link_->Ready(e)) return Fail(error, e);
  LineSerialHistory h;
  h.Serial = query.Serial;
  std::uint8_t bytes[8];
  // An empty Serial, as when no sn parameter was given, fails here.
  if (!ParseSerialHex(query.Serial, bytes)) return Fail(error, "no serial number to look up");
  // The 64-bit value is cast to signed to match storage, so values above 2^63-1 are looked up as
  // negative numbers.
  const std::string stored = std::to_string(static_cast<long long>(SerialValue(bytes)));
  std::vector<std::string> names;
  if (!SeriesNames(query.Series, names, e)) return Fail(error, e);
  for (const auto& name : names) {
    std::vector<SqlLink::Row> rows;
    if (!link_->Exec("SELECT state, station, port, reason FROM qzisp_number WHERE series = $1 AND "
                     "sn = $2",
                     {name, stored}, &rows, e))
      return Fail(error, e);
    for (const auto& r : rows)
      h.Numbers.push_back(
          {name, r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or("")});
  }
  std::vector<SqlLink::Row> rows;
  std::string sql = Format("SELECT %s FROM qzisp_record WHERE serial_number = $1", kRecordColumns);
  SqlLink::Params params = {query.Serial};
  if (!query.Series.empty()) {
    sql += " AND series = $2";
    params.push_back(query.Series);
  }
  if (!link_->Exec(sql + " ORDER BY time", params, &rows, e)) return Fail(error, e);
  for (const auto& r : rows) h.Rows.push_back(RecordRow(r));
  out = std::move(h);
  return true;
}

// Writes every matching record row as CSV, oldest first, under a header naming the columns in
// kRecordColumns order.
bool LineView::ReportCsv(const LineViewQuery& query, std::string& out, std::string& error) {
  std::lock_guard lock(mutex_);
  std::string e;
  if (!link_->Ready(e)) return Fail(error, e);
  // "1 = 1" lets each filter start with AND.
  std::string sql = Format("SELECT %s FROM qzisp_record WHERE 1 = 1", kRecordColumns);
  SqlLink::Params params;
  auto where = [&](const char* column, const char* op, const std::string& value) {
    if (value.empty()) return;
    params.push_back(value);
    // Placeholders are numbered by the parameter count, so skipped filters leave no gap: with only
    // since and station set the text reads "time >= $1 AND station = $2".
    sql += Format(" AND %s %s $%zu", column, op, params.size());
  };
  where("series", "=", query.Series);
  where("time", ">=", query.Since);
  where("station", "=", query.Station);
  std::vector<SqlLink::Row> rows;
  if (!link_->Exec(sql + " ORDER BY time, station, task", params, &rows, e)) return Fail(error, e);
  std::string csv =
      "time,station,task,series,port,model,firmware,code_crc16,serial_number,id,result,message,"
      "seconds\n";
  for (const auto& r : rows) {
    const LineRecordRow row = RecordRow(r);
    for (const std::string* cell :
         {&row.Time, &row.Station, &row.Task, &row.Series, &row.Port, &row.Model, &row.Firmware,
          &row.CodeCrc, &row.SerialNumber, &row.Id, &row.Result, &row.Message, &row.Seconds}) {
      // The address of the first cell marks the one not preceded by a comma.
      if (cell != &row.Time) csv += ',';
      csv += CsvField(*cell);
    }
    csv += '\n';
  }
  out = std::move(csv);
  return true;
}

// ------------------------------------------------------------ connections

namespace {

// Every statement runs in a read-only transaction of the server's own
// making, and none runs for long: a page left open must not hold a line's
// database.
class ReadOnlyPgLink : public SqlLink {
 public:
  explicit ReadOnlyPgLink(std::string url) : url_(std::move(url)) {}

  // Fails with "not connected" until a Ready call has opened a connection. Without a stop flag,
  // only the connection's own limits and the session's statement_timeout bound the wait.
  bool Exec(const std::string& sql, const Params& params, std::vector<Row>* rows,
            std::string& error) override {
    if (!conn_) return error = "not connected", false;
    return PgExec(*conn_, nullptr, sql, params, rows, error);
  }
  bool BeginWrite(std::string& error) override {
    error = "this connection only reads";
    return false;
  }
  const char* LockRows() const override { return ""; }
  // Opens a new connection when there is none or it is no longer healthy, and applies the session
  // settings to each new one. The message shows the address with its password redacted.
  bool Ready(std::string& error) override {
    if (conn_ && conn_->Healthy()) return true;
    std::string e;
    conn_ = PgConnection::Open(url_, e);
    if (!conn_) {
      error = "cannot reach " + RedactDatabaseUrl(url_) + ": " + ScrubPassword(e, url_);
      return false;
    }
    return Setup(error);
  }
  std::vector<std::string> Schema() const override { return {}; }
  // The link reports the current schema version and has no schema or upgrade statements, so it
  // never creates or changes tables.
  int SchemaVersion() const override { return kSeriesSchemaVersion; }
  std::vector<std::string> Upgrade() const override { return {}; }
  long long Changed() const override { return 0; }

 private:
  // Set after every new connection: each is a new session.
  bool Setup(std::string& error) {
    // The first setting makes every transaction of the session read-only. statement_timeout is in
    // milliseconds: 10000 ends a statement after 10 s.
    for (const char* sql : {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY",
                            "SET statement_timeout = 10000"}) {
      auto r = conn_->Exec(sql);
      if (!r.Ok()) return error = r.Error(), false;
    }
    return true;
  }

  std::string url_;
  std::unique_ptr<PgConnection> conn_;
};

class ReadOnlySqliteLink : public SqlLink {
 public:
  explicit ReadOnlySqliteLink(sqlite3* db) : db_(db) {}
  ~ReadOnlySqliteLink() override { sqlite3_close_v2(db_); }

  bool Exec(const std::string& sql, const Params& params, std::vector<Row>* rows,
            std::string& error) override {
    return SqliteExec(db_, sql, params, rows, error);
  }
  bool BeginWrite(std::string& error) override {
    error = "this connection only reads";
    return false;
  }
  const char* LockRows() const override { return ""; }
  bool Ready(std::string&) override { return true; }
  std::vector<std::string> Schema() const override { return {}; }
  int SchemaVersion() const override { return kSeriesSchemaVersion; }
  std::vector<std::string> Upgrade() const override { return {}; }
  long long Changed() const override { return 0; }

 private:
  sqlite3* db_;
};

}  // namespace

// Connects at once, so an unreachable database is reported when opening and the result is null.
std::unique_ptr<SqlLink> OpenReadOnlyPgLink(const std::string& url, std::string& error) {
  auto link = std::make_unique<ReadOnlyPgLink>(url);
  if (!link->Ready(error)) return nullptr;
  return link;
}

// Opens the file read-only in SQLite's serialized threading mode. A failed open may still return a
// handle that carries the message; the message is read from it and the handle closed (close_v2
// also accepts null).
std::unique_ptr<SqlLink> OpenReadOnlySqliteLink(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  // The stations write while the page reads: wait for their commits.
  sqlite3_busy_timeout(db, 10000);
  auto link = std::make_unique<ReadOnlySqliteLink>(db);
  std::vector<SqlLink::Row> ignored;
  // query_only makes this connection refuse writes, and the count checks that the file holds the
  // series table. On failure the returned null link frees the handle in its destructor.
  if (!link->Exec("PRAGMA query_only = ON", {}, &ignored, error) ||
      !link->Exec("SELECT count(*) FROM qzisp_series", {}, &ignored, error)) {
    error = "cannot read the series store " + path + ": " + error;
    return nullptr;
  }
  return link;
}

// ------------------------------------------------------------------ JSON

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters escaped; "<" too, so that no text of the
        // database can close a script element of a page that embeds it.
        if (u < 0x20 || c == '<' || c == '>' || c == '&')
          out += Format("\\u%04x", u);
        else
          out += c;
    }
  }
  return out + '"';
}

namespace {

// No judged chip gives null; otherwise one decimal, as in 90.0.
std::string Yield(const LineCounts& c) {
  const double y = c.Yield();
  return y < 0 ? "null" : Format("%.1f", y);
}

std::string CountsJson(const LineCounts& c) {
  return Format("\"passed\":%lld,\"failed\":%lld,\"stopped\":%lld,\"yield\":%s", c.Passed, c.Failed,
                c.Stopped, Yield(c).c_str());
}

// An empty bound, a null column in the database, is written as JSON null.
std::string OptHex(const std::string& hex) {
  return hex.empty() ? "null" : JsonString(hex);
}

std::string RowJson(const LineRecordRow& r) {
  return "{\"time\":" + JsonString(r.Time) + ",\"station\":" + JsonString(r.Station) +
         ",\"task\":" + JsonString(r.Task) + ",\"series\":" + JsonString(r.Series) +
         ",\"port\":" + JsonString(r.Port) + ",\"model\":" + JsonString(r.Model) +
         ",\"firmware\":" + JsonString(r.Firmware) + ",\"code_crc16\":" + JsonString(r.CodeCrc) +
         ",\"serial_number\":" + JsonString(r.SerialNumber) + ",\"id\":" + JsonString(r.Id) +
         ",\"result\":" + JsonString(r.Result) + ",\"message\":" + JsonString(r.Message) +
         ",\"seconds\":" + JsonString(r.Seconds) + "}";
}

// Joins fn's text with commas; out longer than "[" means an element is already written. No items
// give "[]".
template <class T, class Fn>
std::string Array(const std::vector<T>& items, Fn fn) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += fn(item);
  }
  return out + "]";
}

}  // namespace

// Builds the page's summary object. running_minutes gives the window behind each station's running
// flag, and a station with no record in the window has last null.
std::string LineSummaryJson(const LineSummary& s, const std::string& source) {
  std::string out = "{\"source\":" + JsonString(source) + ",\"now\":" + JsonString(s.Now) +
                    ",\"since\":" + JsonString(s.Since) + Format(",\"hours\":%d", s.Hours) +
                    Format(",\"running_minutes\":%d", LineView::kRunningMinutes);
  out +=
      ",\"series\":" + Array(s.Series, [](const LineSeriesView& v) {
        return "{\"name\":" + JsonString(v.Name) + ",\"model\":" + JsonString(v.Model) +
               ",\"next_sn\":" + JsonString(v.NextSn) + Format(",\"sn_step\":%d", v.SnStep) +
               ",\"next_id\":" + JsonString(v.NextId) + Format(",\"id_step\":%d", v.IdStep) +
               Format(",\"programmed\":%lld,\"reserved\":%lld,\"returned\":%lld,\"unknown\":%lld",
                      v.Programmed, v.Reserved, v.Returned, v.Unknown) +
               ",\"sn_low\":" + OptHex(v.SnLow) + ",\"sn_high\":" + OptHex(v.SnHigh) +
               ",\"id_low\":" + OptHex(v.IdLow) + ",\"id_high\":" + OptHex(v.IdHigh) + "}";
      });
  out += ",\"stations\":" + Array(s.Stations, [](const LineStationView& v) {
           return "{\"station\":" + JsonString(v.Station) + "," + CountsJson(v.Shift) +
                  Format(",\"per_hour\":%lld,\"reserved\":%lld,\"running\":%s", v.LastHour,
                         v.Reserved, v.Running ? "true" : "false") +
                  ",\"last\":" + (v.Last.empty() ? std::string("null") : JsonString(v.Last)) + "}";
         });
  out += ",\"by_hour\":" + Array(s.ByHour, [](const LineHourView& v) {
           return "{\"hour\":" + JsonString(v.Hour) + ",\"station\":" + JsonString(v.Station) +
                  "," + CountsJson(v.Counts) + "}";
         });
  out += ",\"failures\":" + Array(s.Failures, RowJson);
  return out + "}";
}

// Builds the history object: the serial number, its number rows in each series, and its record
// rows.
std::string LineHistoryJson(const LineSerialHistory& h) {
  std::string out = "{\"serial_number\":" + JsonString(h.Serial);
  out += ",\"numbers\":" + Array(h.Numbers, [](const LineNumberView& n) {
           return "{\"series\":" + JsonString(n.Series) + ",\"state\":" + JsonString(n.State) +
                  ",\"station\":" + JsonString(n.Station) + ",\"port\":" + JsonString(n.Port) +
                  ",\"reason\":" + JsonString(n.Reason) + "}";
         });
  out += ",\"rows\":" + Array(h.Rows, RowJson);
  return out + "}";
}

}  // namespace qzisp
