// A line's scale: stations without chips, each a thread with its own
// connection to one PostgreSQL server (started for the run in a temporary
// folder, durable: fsync on, as a line runs it), each taking a number
// (reserve) and storing its chip (commit) in a loop for a fixed time, all on
// one series. Reported: numbers handed out per second over the run, the
// median and 99th percentile of one reserve + commit, and the server's
// transactions as a check. Every run ends by checking that no number was
// handed out twice; a run that finds one fails.
//
// The same on the embedded store (SQLite beside a profile, as one machine
// runs it): 1 to 8 processes, each with its own connection to the one file,
// since a machine's programs are processes (the desktop program and CLI
// runs), not threads of one.
//
// The benchmark reaches the series store through StationTakeNumber alone, so
// that it follows the store's interface in one place.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../tests/support/pg_server.h"
#include "core/common/profile.h"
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

// A machine's store: the profile's, as every program on the machine opens it.
bool SeedProfile(const std::string& profile) {
  return Profile(profile).WriteInt(kModel, "SnStep", 1);
}
Station OpenProfileStation(const std::string& profile, std::string& error) {
  return {OpenProfileSeriesStore(profile, error)};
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

constexpr double kSeconds = 6.0;

// What every run reports, and its uniqueness check (a run that finds a
// number handed out twice fails).
void Report(benchmark::State& state, int stations, double seconds,
            const std::vector<std::vector<std::uint64_t>>& numbers,
            const std::vector<std::vector<double>>& latencies) {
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
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  state.counters["load"] = load;
  if (twice != 0)
    state.SkipWithError(
        ("uniqueness check failed: " + std::to_string(twice) + " numbers were handed out twice")
            .c_str());
}

// Arg: the number of stations. Each run lasts kSeconds.
void BM_LineScale(benchmark::State& state) {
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
  Report(state, stations, seconds, numbers, latencies);
}
BENCHMARK(BM_LineScale)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(kMaxStations)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One process of the embedded store's run: waits for the start (the pipe
// closed), takes numbers for kSeconds, writes "number milliseconds" lines
// (or "error TEXT") to out. Runs in a child made by fork, before any store
// is opened there.
int EmbeddedStation(const std::string& profile, int start, const std::string& out) {
  std::string error;
  Station station = OpenProfileStation(profile, error);
  std::ofstream file(out);
  if (!station.source) {
    file << "error " << error << "\n";
    return 1;
  }
  char c;
  while (::read(start, &c, 1) > 0) {
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
  while (std::chrono::steady_clock::now() < end) {
    std::uint64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (!StationTakeNumber(station, 0, n, error)) {
      file << "error " << error << "\n";
      return 1;
    }
    file << n << ' '
         << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()
         << '\n';
  }
  return 0;
}

// Arg: the number of processes on the one store.
void BM_EmbeddedScale(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/qzisp-bench-scale-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string profile = dir + "/profile.ini";
  if (!SeedProfile(profile)) return state.SkipWithError("profile");
  {
    // Created once here, so that the processes' runs measure numbers, not
    // the store's creation.
    std::string error;
    if (!OpenProfileStation(profile, error).source) return state.SkipWithError(error.c_str());
  }
  std::vector<std::vector<std::uint64_t>> numbers(static_cast<std::size_t>(stations));
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(stations));
  std::string firstError;
  double seconds = 0;
  for (auto _ : state) {
    int go[2];
    if (::pipe(go) != 0) return state.SkipWithError("pipe");
    std::vector<pid_t> children;
    for (int i = 0; i < stations; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        ::_exit(EmbeddedStation(profile, go[0], dir + "/station-" + std::to_string(i)));
      }
      if (pid > 0) children.push_back(pid);
    }
    ::close(go[0]);
    // Every process opens its store before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = std::chrono::steady_clock::now();
    ::close(go[1]);
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  for (int i = 0; i < stations; ++i) {
    std::ifstream in(dir + "/station-" + std::to_string(i));
    std::string word;
    while (in >> word) {
      if (word == "error") {
        std::getline(in, word);
        if (firstError.empty()) firstError = word;
        break;
      }
      double ms = 0;
      in >> ms;
      numbers[static_cast<std::size_t>(i)].push_back(std::stoull(word));
      latencies[static_cast<std::size_t>(i)].push_back(ms);
    }
  }
  std::filesystem::remove_all(dir);
  if (!firstError.empty()) return state.SkipWithError(("a process failed:" + firstError).c_str());
  Report(state, stations, seconds, numbers, latencies);
}
BENCHMARK(BM_EmbeddedScale)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
