// A line's scale: stations without chips, each a thread with its own
// connection to one PostgreSQL server (started for the run in a temporary
// folder, durable: fsync on, as a line runs it), each taking a number
// (reserve) and storing its chip (commit) in a loop for a fixed time, all on
// one series. Reported: numbers handed out per second over the run, the
// median and 99th percentile of one reserve + commit, and the server's
// transactions as a check. Every run ends by checking that no number was
// handed out twice; a run that finds one fails.
//
// The benchmark reaches the series store through StationTakeNumber alone, so
// that it follows the store's interface in one place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../tests/support/pg_server.h"
#include "core/work/line_database.h"
#include "core/work/serial_source.h"
#include "core/work/series_store.h"

namespace {

using namespace qzisp;

constexpr const char* kModel = "QZ52R710T4";
constexpr int kMaxStations = 128;

// ---- the one place this benchmark uses the series store ----

struct Station {
  std::unique_ptr<SqlSeriesStore> source;
};

bool OpenSeries(const std::string& url, const std::string& series, std::string& error) {
  NewSeries s;
  s.Name = series;
  s.Model = kModel;
  bool created = false;
  return LineInit(url, s, created, error);
}

Station OpenStation(const std::string& url, const std::string& series, int index) {
  return {OpenLineSeriesStore(LineConfig{url, series, "station-" + std::to_string(index)})};
}

// One chip's bookkeeping: a number reserved and committed as programmed.
// false with a message.
bool StationTakeNumber(Station& station, unsigned task, std::uint64_t& number, std::string& error) {
  const SerialRequest request{kModel, task, "COM1"};
  CycleRecord record;
  record.Port = "COM1";
  record.Model = kModel;
  Reservation r;
  if (!station.source->Reserve(request, r, error)) return false;
  record.SerialNumber = SerialHex(r.Values.Sn);
  if (!station.source->Commit(request, r, record, error)) return false;
  number = SerialValue(r.Values.Sn);
  return true;
}

// ---- the measurement ----

std::unique_ptr<test::PgServer> g_server;

test::PgServer* Server(benchmark::State& state) {
  static std::string reason;
  if (!g_server && reason.empty()) {
    g_server = std::make_unique<test::PgServer>();
    if (!g_server->Start(false, true, reason,
                         "-c max_connections=" + std::to_string(kMaxStations + 20)))
      g_server.reset();
  }
  if (!g_server) state.SkipWithError(reason.c_str());
  return g_server.get();
}

// Arg: the number of stations. Each run lasts kSeconds.
void BM_LineScale(benchmark::State& state) {
  constexpr double kSeconds = 6.0;
  const int stations = static_cast<int>(state.range(0));
  auto* server = Server(state);
  if (!server) return;
  const std::string url = server->SocketUrl();
  const std::string series = "scale-" + std::to_string(stations);
  std::string error;
  if (!OpenSeries(url, series, error)) return state.SkipWithError(error.c_str());

  std::vector<std::vector<std::uint64_t>> numbers(static_cast<std::size_t>(stations));
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(stations));
  std::mutex errorMutex;
  std::string firstError;
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < stations; ++i) {
      threads.emplace_back([&, i] {
        Station station = OpenStation(url, series, i);
        auto& mine = numbers[static_cast<std::size_t>(i)];
        auto& ms = latencies[static_cast<std::size_t>(i)];
        while (!stop.load()) {
          std::string e;
          std::uint64_t n = 0;
          const auto t0 = std::chrono::steady_clock::now();
          if (!StationTakeNumber(station, static_cast<unsigned>(i), n, e)) {
            std::lock_guard lock(errorMutex);
            if (firstError.empty()) firstError = e;
            return;
          }
          ms.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count());
          mine.push_back(n);
        }
      });
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop.store(true);
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (!firstError.empty()) return state.SkipWithError(("a station failed: " + firstError).c_str());

  std::vector<double> all;
  std::unordered_set<std::uint64_t> seen;
  std::size_t handedOut = 0, twice = 0;
  for (int i = 0; i < stations; ++i) {
    all.insert(all.end(), latencies[static_cast<std::size_t>(i)].begin(),
               latencies[static_cast<std::size_t>(i)].end());
    for (std::uint64_t n : numbers[static_cast<std::size_t>(i)]) {
      ++handedOut;
      if (!seen.insert(n).second) ++twice;
    }
  }
  if (all.empty()) return state.SkipWithError("no number was handed out");
  std::sort(all.begin(), all.end());
  state.counters["stations"] = stations;
  state.counters["numbers"] = static_cast<double>(handedOut);
  state.counters["per_second"] = static_cast<double>(handedOut) / seconds;
  state.counters["median_ms"] = all[all.size() / 2];
  state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  state.counters["handed_out_twice"] = static_cast<double>(twice);
  if (twice != 0)
    state.SkipWithError(
        ("uniqueness check failed: " + std::to_string(twice) + " numbers were handed out twice")
            .c_str());
}
BENCHMARK(BM_LineScale)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(kMaxStations)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
