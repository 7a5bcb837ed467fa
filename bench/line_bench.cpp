// The production line database against a PostgreSQL server of its own
// (started in a temporary folder, durable: fsync on, as a line would run
// it), beside the profile as the peer.
//
// Reserve + commit latency: one chip's bookkeeping, a reservation and a
// commit with its record row; median and 99th percentile over the run.
// Goal: median at most 2 ms over the Unix socket and over TCP on 127.0.0.1.
// Batch: 40 tasks, each on its own simulated chip at the line rate, one
// cycle each; the line database against the profile's store (goal: at most
// 1.05), and the profile's store against the same batch without the option
// write (goal: the serial path adds at most 5 %).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "../tests/support/pg_server.h"
#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "core/transport/port_map.h"
#include "core/work/line_database.h"
#include "core/work/programming_task.h"
#include "sim/sim_fleet.h"
#include "wait_sink.h"

namespace {

using namespace qzisp;

// Started by the first benchmark that needs it; stopped when the program ends.
std::unique_ptr<test::PgServer> g_server;

test::PgServer* Server(benchmark::State& state) {
  static std::string reason;
  if (!g_server && reason.empty()) {
    g_server = std::make_unique<test::PgServer>();
    if (!g_server->Start(true, true, reason)) g_server.reset();
  }
  if (!g_server) state.SkipWithError(reason.c_str());
  return g_server.get();
}

bool MakeSeries(const std::string& url, const std::string& name, std::string& error) {
  NewSeries series;
  series.Name = name;
  series.Model = "QZ52R710T4";
  bool created = false;
  return LineInit(url, series, created, error);
}

void Latencies(benchmark::State& state, SerialSource& source) {
  const SerialRequest request{"QZ52R710T4", 0, "COM1"};
  CycleRecord record;
  record.Port = "COM1";
  record.Model = "QZ52R710T4";
  record.SerialNumber = "0000000000000000";
  std::vector<double> ms;
  std::string error;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Reservation r;
    if (!source.Reserve(request, r, error) || !source.Commit(request, r, record, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Arg: 0 = Unix socket, 1 = TCP on 127.0.0.1, 2 = Unix socket with the
// session's commits not waiting for the disk (what remains is the protocol
// and the server's work; not how a line runs).
void BM_LineReserveCommit(benchmark::State& state) {
  auto* server = Server(state);
  if (!server) return;
  std::string url = state.range(0) == 1 ? server->TcpUrl() : server->SocketUrl();
  if (state.range(0) == 2) url += "&options=-c%20synchronous_commit%3Doff";
  const std::string series = "bench-" + std::to_string(state.range(0));
  std::string error;
  if (!MakeSeries(url, series, error)) return state.SkipWithError(error.c_str());
  auto source = OpenLineSeriesStore({url, series, "bench"});
  Latencies(state, *source);
}
BENCHMARK(BM_LineReserveCommit)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_ProfileReserveCommit(benchmark::State& state) {
  char tmpl[] = "/tmp/qzisp-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  {
    std::string error;
    if (!Profile(dir + "/profile.ini").WriteInt("QZ52R710T4", "SnStep", 1))
      return state.SkipWithError("profile");
    auto source = OpenProfileSeriesStore(dir + "/profile.ini", error);
    if (!source) return state.SkipWithError(error.c_str());
    Latencies(state, *source);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProfileReserveCommit)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

using bench::WaitSink;

// Arg: 0 = the profile's series store, 1 = the line database over its Unix
// socket, 2 = the profile's store with the option write switched off (the
// batch without the serial number's write; the series still advances once
// per chip). 0 against 2 is what the serial path costs a batch.
void BM_Batch40(benchmark::State& state) {
  constexpr int kChips = 40;
  std::unique_ptr<SerialSource> line;
  if (state.range(0) == 1) {
    auto* server = Server(state);
    if (!server) return;
    std::string error;
    if (!MakeSeries(server->SocketUrl(), "bench-batch", error))
      return state.SkipWithError(error.c_str());
    line = OpenLineSeriesStore(LineConfig{server->SocketUrl(), "bench-batch", "bench"});
  }
  char tmpl[] = "/tmp/qzisp-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  dir += '/';
  std::filesystem::copy(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "MCU",
                        dir + "MCU");
  Profile profile(dir + "profile.ini");
  CQZISPDoc doc;
  doc.ProgramDir = dir;
  doc.ModelName = "QZ52R710T4";
  if (!doc.SelectModel("QZ52R710T4", profile)) return state.SkipWithError("no model QZ52R710T4");
  doc.IspVersionSetting = 2;
  doc.SnStep = 1;
  if (state.range(0) == 2) {
    ProductionSettings p = doc.ProductionNow();
    p.Option = 0;
    doc.SetProduction(p);
  }
  std::vector<char> image(12 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 13) | 1);
  std::ofstream(dir + "fw.bin", std::ios::binary)
      .write(image.data(), static_cast<std::streamsize>(image.size()));
  sim::SimFleet fleet;
  std::string error;
  sim::ChipConfig config;
  config.Model = doc.ModelName;
  config.Generation = 2;
  sim::ApplyModelDescription(config, dir);
  if (!doc.OpenImageFile(dir + "fw.bin") ||
      !fleet.Start(config, kChips, doc.Settings.BaudRate, error)) {
    state.SkipWithError(("cannot set up the batch: " + error).c_str());
    return;
  }
  std::vector<std::uint32_t> numbers;
  for (int i = 1; i <= kChips; ++i) numbers.push_back(static_cast<std::uint32_t>(i));
  PortMap::Instance().Set(fleet.Entries(numbers));
  std::vector<std::unique_ptr<WaitSink>> sinks;
  std::vector<std::unique_ptr<ProgrammingTask>> tasks;
  for (int i = 0; i < kChips; ++i) {
    sinks.push_back(std::make_unique<WaitSink>());
    tasks.push_back(
        std::make_unique<ProgrammingTask>(doc, *sinks.back(), static_cast<unsigned>(i)));
    tasks.back()->SetPort(static_cast<std::uint32_t>(i + 1), true);
    tasks.back()->SetProfile(&profile);
    if (line) tasks.back()->SetSerialSource(line.get());
  }
  double measured = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& t : tasks) t->OnDownload();
    for (auto& s : sinks) s->Wait();
    for (auto& t : tasks) t->Join();
    measured +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (auto& t : tasks) {
      if (t->FailureCount() != 0) {
        state.SkipWithError(("a cycle failed: " + t->LastMessage()).c_str());
        break;
      }
    }
  }
  state.counters["wall_ms"] =
      measured / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  tasks.clear();
  fleet.Stop();
  PortMap::Instance().Set({});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Batch40)
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(4.0);

}  // namespace

#include "line_rate_main.h"
