#pragma once
// A read-only view of a series store for people watching a line: each
// series' numbers, each station's yield per hour, the last failures, one
// serial number's history and the record as CSV. It only reads: the
// connections it opens refuse writes (a PostgreSQL session in read-only
// transactions, SQLite opened read-only), so a role with SELECT on the three
// tables is all it needs.
//
// Threads: a LineView serves any number of threads; they take turns on its
// one connection.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/work/series_store.h"

namespace qzisp {

// What a request asks for, checked by ParseLineViewParams.
struct LineViewQuery {
  std::string Series;   // one series, or "" for all
  int Hours = 12;       // the shift: this many hours back from now
  std::string Serial;   // a serial number to look up: 16 hex digits, or ""
  std::string Since;    // the report from this day (YYYY-MM-DD), or ""
  std::string Station;  // the report of one station, or ""
};

// A raw query string (the part after "?") in the form the parameters are
// read from: pieces "key=value" joined by "&", each with a key and one "=",
// and every "%" starting an escape of two hexadecimal digits. A looser text
// would be read as something else than was sent ("station=B' OR 1=1" as
// station "1").
[[nodiscard]] bool WellFormedQuery(std::string_view query);

// The query's keys and their forms: series and station are names (letters,
// digits, "-_.:", up to 64), hours 1 to 168, sn 1 to 16 hexadecimal digits
// (an optional 0x), since a date, lang en or zh (the page's, ignored here),
// token (the page's, ignored here). A key given twice, an unknown key or a
// value out of its form is refused with a message naming it.
[[nodiscard]] bool ParseLineViewParams(const std::multimap<std::string, std::string>& params,
                                       LineViewQuery& out, std::string& error);
// A serial number as an operator types it: 1 to 16 hexadecimal digits, an
// optional 0x, blanks around it. The 16 upper-case digits the record holds.
[[nodiscard]] bool ParseSerialSearch(std::string_view text, std::string& hex16);

// Whether a secret given by a client equals ours, in a time that depends on
// the lengths only, never on where the first difference is.
bool SameSecret(std::string_view given, std::string_view ours);

// "zh" or "en" from an Accept-Language header: the one the browser ranks
// higher (by q, then by order); English when it names neither.
std::string ChooseLanguage(std::string_view acceptLanguage);

struct LineSeriesView {
  std::string Name, Model, NextSn, NextId;  // 16 hex digits
  int SnStep = 0, IdStep = 0;
  long long Programmed = 0, Reserved = 0, Returned = 0, Unknown = 0;
  std::string SnLow, SnHigh, IdLow, IdHigh;  // the numbers handed out; "" none yet
};

struct LineCounts {
  long long Passed = 0, Failed = 0, Stopped = 0;
  // passed / (passed + failed) in percent; negative when no chip counted. A
  // stopped cycle says nothing about the chip and is left out.
  double Yield() const;
};

struct LineStationView {
  std::string Station;
  LineCounts Shift;        // in the shift
  long long LastHour = 0;  // cycles ended in the last 60 minutes: chips per hour now
  std::string Last;        // time of its last cycle in the shift
  long long Reserved = 0;  // numbers it holds now (chips being programmed)
  bool Running = false;    // a reservation, or a cycle in the last minutes
};

struct LineHourView {
  std::string Hour;  // "YYYY-MM-DD HH"
  std::string Station;
  LineCounts Counts;
};

// One record row, with the line report's columns.
struct LineRecordRow {
  std::string Time, Station, Task, Series, Port, Model, Firmware, CodeCrc, SerialNumber, Id, Result,
      Message, Seconds;
};

struct LineNumberView {  // a number's state in its series
  std::string Series, State, Station, Port, Reason;
};

struct LineSummary {
  std::string Now, Since;  // local time; the shift began at Since
  int Hours = 0;
  std::vector<LineSeriesView> Series;
  std::vector<LineStationView> Stations;  // by name
  std::vector<LineHourView> ByHour;       // by hour, then station
  std::vector<LineRecordRow> Failures;    // the newest first
};

struct LineSerialHistory {
  std::string Serial;
  std::vector<LineNumberView> Numbers;
  std::vector<LineRecordRow> Rows;  // oldest first
};

class LineView {
 public:
  // source names the store in what is shown ("the line database
  // postgresql://qzisp:***@host/line"); scrub removes secrets from messages.
  // timestamps: the record's time is a timestamp (PostgreSQL), not text in
  // local time (SQLite).
  LineView(std::unique_ptr<SqlLink> link, std::string source,
           std::function<std::string(const std::string&)> scrub = {}, bool timestamps = false);

  const std::string& Source() const { return source_; }
  [[nodiscard]] bool Summary(const LineViewQuery& query, LineSummary& out, std::string& error);
  [[nodiscard]] bool History(const LineViewQuery& query, LineSerialHistory& out,
                             std::string& error);
  // The record as `line report --csv` writes it, oldest first.
  [[nodiscard]] bool ReportCsv(const LineViewQuery& query, std::string& out, std::string& error);

  // How far back a cycle counts as "running now".
  static constexpr int kRunningMinutes = 5;
  // Failures shown.
  static constexpr int kFailures = 20;

 private:
  bool SeriesNames(const std::string& only, std::vector<std::string>& names, std::string& e);
  bool Fail(std::string& error, const std::string& what) const;

  std::mutex mutex_;
  std::unique_ptr<SqlLink> link_;
  std::string source_;
  std::function<std::string(const std::string&)> scrub_;
  bool timestamps_;
};

// A read-only connection to a line database (libpq connection text).
std::unique_ptr<SqlLink> OpenReadOnlyPgLink(const std::string& url, std::string& error);
// A read-only connection to an SQLite series store that exists.
std::unique_ptr<SqlLink> OpenReadOnlySqliteLink(const std::string& path, std::string& error);

// The JSON the page reads.
std::string LineSummaryJson(const LineSummary& summary, const std::string& source);
std::string LineHistoryJson(const LineSerialHistory& history);
std::string JsonString(std::string_view text);

}  // namespace qzisp
