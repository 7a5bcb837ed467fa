// The line page's answers over a store of 100 000 record rows and as many
// numbers: three stations, a chip every two seconds over the last 55 hours,
// one in ten failing. The summary of a 12-hour shift (about 21 600 rows in
// it) and of a week (every row), and one serial number's history, on the
// SQLite store of one machine and on a PostgreSQL server the benchmark
// starts in a temporary folder. Goal: the summary within 100 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "../tests/support/pg_server.h"
#include "core/common/format.h"
#include "core/work/line_database.h"
#include "core/work/line_view.h"
#include "core/work/series_store.h"

namespace qzisp {
namespace {

// Each table gets kRows rows, with seq i from 1 to kRows, serial number 4096 + i and time now
// minus 2·i seconds, so both engines hold the same data.
constexpr int kRows = 100000;
// The SQLite store names its series after the model, so this string is both the series name there
// and the model column of every record.
constexpr const char* kModel = "QZ52R710T4";

// A null view with a non-empty error records a failed setup, which Open returns again without
// retrying.
struct Store {
  std::unique_ptr<LineView> view;
  std::string series, error;
};

// The rows: seconds back from now, station, result, serial number.
bool FillPg(const std::string& url, std::string& error) {
  auto c = PgConnection::Open(url, error);
  if (!c) return false;
  const std::string numbers = Format(
      "INSERT INTO qzisp_number (series, seq, sn, id, state, station, task, pid, pid_start, port, "
      "reserved_at, done_at) SELECT 'bench', i, 4096 + i, 4096 + i, CASE WHEN i %% 10 = 0 THEN "
      "'unknown' ELSE 'programmed' END, 'station-' || (i %% 3), 0, 1, 1, 'COM1', now() - i * "
      "interval '2 seconds', now() - i * interval '2 seconds' FROM generate_series(1, %d) i",
      kRows);
  const std::string records = Format(
      "INSERT INTO qzisp_record (series, seq, station, task, time, port, model, firmware, "
      "code_crc16, serial_number, id, result, message, seconds) SELECT 'bench', i, 'station-' || "
      "(i %% 3), i %% 4, now() - i * interval '2 seconds', 'COM' || (i %% 4 + 1), '%s', 'fw.hex', "
      "11799, lpad(upper(to_hex(4096 + i)), 16, '0'), lpad(upper(to_hex(4096 + i)), 16, '0'), "
      "CASE WHEN i %% 10 = 0 THEN 'fail' ELSE 'pass' END, CASE WHEN i %% 10 = 0 THEN 'no answer "
      "to the option write' ELSE '' END, 1.5 FROM generate_series(1, %d) i",
      kModel, kRows);
  // Puts the series row in line with the inserted numbers: next_seq 100001 follows the last seq,
  // and sn_low 4097 to sn_high 104096 is 4096 + 1 to 4096 + kRows.
  const std::string series = Format(
      "UPDATE qzisp_series SET next_seq = %d, sn_low = 4097, sn_high = %d WHERE name = "
      "'bench'",
      kRows + 1, 4096 + kRows);
  // As autovacuum leaves a table after such a load: statistics and the
  // visibility map (index-only scans) up to date.
  for (const std::string& sql : {numbers, records, series, std::string("VACUUM ANALYZE")}) {
    // The statements run one by one and stop at the first failure, whose message goes to error.
    auto r = c->Exec(sql);
    if (!r.Ok()) return error = r.Error(), false;
  }
  return true;
}

// Both inserts run inside one BEGIN/COMMIT, and a recursive CTE yields i = 1..kRows in place of
// PostgreSQL's generate_series.
bool FillSqlite(const std::string& path, std::string& error) {
  auto link = OpenSqliteLink(path, error);
  if (!link) return false;
  const std::string rows = Format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) ", kRows);
  // Builds the time column as local-time text, kRows·2 seconds deep. std::time is read at each
  // call, so i = 1 gives the call's now minus 2 seconds.
  const auto when = [](const char* column) {
    return Format("datetime(%lld - i * 2, 'unixepoch', 'localtime') AS %s",
                  static_cast<long long>(std::time(nullptr)), column);
  };
  for (const std::string& sql : std::vector<std::string>{
           "BEGIN",
           "INSERT INTO qzisp_number (series, seq, sn, id, state, station, task, pid, pid_start, "
           "port, reserved_at, done_at) " +
               rows + "SELECT '" + kModel +
               "', i, 4096 + i, 4096 + i, CASE WHEN i % 10 = 0 THEN 'unknown' ELSE 'programmed' "
               "END, 'station-' || (i % 3), 0, 1, 1, 'COM1', " +
               when("a") + ", " + when("b") + " FROM n",
           "INSERT INTO qzisp_record (series, seq, station, task, time, port, model, firmware, "
           "code_crc16, serial_number, id, result, message, seconds) " +
               rows + "SELECT '" + kModel + "', i, 'station-' || (i % 3), i % 4, " + when("t") +
               ", 'COM' || (i % 4 + 1), '" + kModel +
               "', 'fw.hex', 11799, printf('%016X', 4096 + i), printf('%016X', 4096 + i), CASE "
               "WHEN i % 10 = 0 THEN 'fail' ELSE 'pass' END, CASE WHEN i % 10 = 0 THEN 'no "
               "answer to the option write' ELSE '' END, 1.5 FROM n",
           "COMMIT",
           "ANALYZE",
       }) {
    // The first failing statement ends the fill with SQLite's message in error.
    if (!link->Exec(sql, {}, nullptr, error)) return false;
  }
  return true;
}

// The server outlives every benchmark, because the PostgreSQL view reads through its socket.
std::unique_ptr<test::PgServer> g_server;
// The SQLite store's folder, removed when the program ends.
struct Folder {
  std::string path;
  // The error_code overload keeps a failed removal from throwing at program exit.
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
} g_dir;

// 0: SQLite, 1: PostgreSQL; filled once per program.
Store& Open(int engine) {
  // Indexed by the engine argument, which the registrations below set only to 0 or 1.
  static Store stores[2];
  Store& s = stores[engine];
  // A store is built once, and a failed one is not retried, so every later run on that engine
  // skips with the same error.
  if (s.view || !s.error.empty()) return s;
  if (engine == 1) {
    g_server = std::make_unique<test::PgServer>();
    if (!g_server->Start(false, false, s.error)) return s;
    NewSeries series;
    series.Name = "bench";
    series.Model = kModel;
    bool created = false;
    // LineInit creates the 'bench' series row that FillPg's UPDATE then sets.
    if (!LineInit(g_server->SocketUrl(), series, created, s.error) ||
        !FillPg(g_server->SocketUrl(), s.error))
      return s;
    auto link = OpenReadOnlyPgLink(g_server->SocketUrl(), s.error);
    if (link)
      s.view = std::make_unique<LineView>(std::move(link), "the line database", nullptr, true);
    s.series = "bench";
    return s;
  }
  char tmpl[] = "/tmp/qzisp-bench-view-XXXXXX";
  g_dir.path = ::mkdtemp(tmpl);
  const std::string profile = g_dir.path + "/p.ini";
  // One profile section for the model with SnStep=1, so serial numbers step by one as the inserted
  // rows do.
  std::ofstream(profile) << "[" << kModel << "]\nSnStep=1\n";
  auto store = OpenProfileSeriesStore(profile, s.error);
  SeriesState state;
  // The store is opened and its status read before FillSqlite writes into the file that
  // ProfileSeriesStorePath gives for this profile.
  if (!store || !store->Status(kModel, state, s.error)) return s;
  const std::string path = ProfileSeriesStorePath(profile);
  if (!FillSqlite(path, s.error)) return s;
  auto link = OpenReadOnlySqliteLink(path, s.error);
  if (link) s.view = std::make_unique<LineView>(std::move(link), "the series store");
  s.series = kModel;
  return s;
}

// Sorted samples give the median at size/2 and p99 at size·99/100, capped at the last index. With
// 50 samples p99 is index 49, and with one sample both are index 0.
void Percentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Arguments: engine, hours of the shift.
void BM_LineViewSummary(benchmark::State& state) {
  // Setup runs outside the timed loop, so the first run of each engine pays for the fill untimed.
  Store& s = Open(static_cast<int>(state.range(0)));
  if (!s.view) return state.SkipWithError(s.error.c_str());
  LineViewQuery q;
  q.Hours = static_cast<int>(state.range(1));
  std::vector<double> ms;
  long long rows = 0;
  // Each sample times the query plus its JSON rendering, which DoNotOptimize keeps from being
  // dropped.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    LineSummary summary;
    std::string error;
    if (!s.view->Summary(q, summary, error)) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(LineSummaryJson(summary, s.view->Source()));
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    rows = 0;
    // The counter keeps the last iteration's total of passed, failed and stopped rows summed over
    // the stations.
    for (const auto& st : summary.Stations)
      rows += st.Shift.Passed + st.Shift.Failed + st.Shift.Stopped;
  }
  state.counters["rows_in_shift"] = static_cast<double>(rows);
  // The machine's load while measuring: on a shared machine the median is
  // the time a request waits for a core as well as its work.
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  Percentiles(state, ms);
}
// Four runs, engine by hours. At 168 hours the window covers every row, since the data spans about
// 55 hours.
BENCHMARK(BM_LineViewSummary)
    ->ArgsProduct({{0, 1}, {12, 168}})
    ->ArgNames({"engine", "hours"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_LineViewSerial(benchmark::State& state) {
  Store& s = Open(static_cast<int>(state.range(0)));
  if (!s.view) return state.SkipWithError(s.error.c_str());
  std::vector<double> ms;
  int k = 0;
  for (auto _ : state) {
    LineViewQuery q;
    // A stride of 7919 spreads the lookups over the table: k = 0 gives serial 4097, k = 1 gives
    // 4096 + 1 + 7919 = 12016, and the modulo keeps every serial among those inserted.
    if (!ParseSerialSearch(SerialHexOf(4096 + 1 + (k++ * 7919) % kRows), q.Serial))
      return state.SkipWithError("bad serial");
    const auto t0 = std::chrono::steady_clock::now();
    LineSerialHistory h;
    std::string error;
    if (!s.view->History(q, h, error)) return state.SkipWithError(error.c_str());
    // Each serial was inserted exactly once, so any other count means the search or the data is
    // off.
    if (h.Rows.size() != 1) return state.SkipWithError("the number's row was not found");
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  Percentiles(state, ms);
}
// One run per engine.
BENCHMARK(BM_LineViewSerial)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("engine")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
}  // namespace qzisp

// Provides main, which runs every benchmark registered above.
BENCHMARK_MAIN();
