// Whole programming cycles of the task against simulated chips that emulate
// the line rate, through the real Serial transport on pseudo-terminals.
//
// Bound of one cycle: every byte that crossed the line (both directions, 10
// bits per byte at the line rate) plus the waits the cycle must make: the
// supply-off time of the power cycle ("OffOnTime", 100 ms) and the 50 ms
// after switching the supply off at the end. Goal: within 1.10 of it.
// Parallel tasks: wall time of N tasks on N chips against one task; goal at
// most 1.2 for 40.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "core/transport/port_map.h"
#include "core/work/programming_task.h"
#include "sim/sim_fleet.h"
#include "sim/sim_server.h"
#include "wait_sink.h"

namespace {

using namespace qzisp;

using bench::WaitSink;

struct Bench {
  std::string dir;
  std::unique_ptr<Profile> profile;
  CQZISPDoc doc;
  sim::SimFleet fleet;
  std::vector<std::unique_ptr<WaitSink>> sinks;
  std::vector<std::unique_ptr<ProgrammingTask>> tasks;

  // model, generation, image size, number of chips
  bool Set(const std::string& model, int isp, std::size_t imageSize, int chips,
           std::string& error) {
    char tmpl[] = "/tmp/qzisp-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    dir += '/';
    std::filesystem::copy(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "MCU",
                          dir + "MCU");
    profile = std::make_unique<Profile>(dir + "profile.ini");
    doc.ProgramDir = dir;
    if (!doc.SelectModel(model, *profile)) return error = "no model " + model, false;
    doc.IspVersionSetting = isp;
    doc.SnStep = 1;
    std::vector<char> image(imageSize);
    for (std::size_t i = 0; i < imageSize; ++i) image[i] = static_cast<char>((i * 13) | 1);
    std::ofstream(dir + "fw.bin", std::ios::binary)
        .write(image.data(), static_cast<std::streamsize>(imageSize));
    if (!doc.OpenImageFile(dir + "fw.bin")) return error = "cannot open the image", false;
    sim::ChipConfig config;
    config.Model = model;
    config.Generation = isp;
    sim::ApplyModelDescription(config, dir);
    const std::uint32_t baud = isp == 1 ? 56000 : doc.Settings.BaudRate;
    if (!fleet.Start(config, chips, baud, error)) return false;
    std::vector<std::uint32_t> numbers;
    for (int i = 1; i <= chips; ++i) numbers.push_back(static_cast<std::uint32_t>(i));
    PortMap::Instance().Set(fleet.Entries(numbers));
    for (int i = 0; i < chips; ++i) {
      sinks.push_back(std::make_unique<WaitSink>());
      tasks.push_back(
          std::make_unique<ProgrammingTask>(doc, *sinks.back(), static_cast<unsigned>(i)));
      tasks.back()->SetPort(static_cast<std::uint32_t>(i + 1), true);
      tasks.back()->SetProfile(profile.get());
    }
    return true;
  }
  // Runs one cycle on every task at once; false when one failed.
  bool RunAll() {
    for (auto& t : tasks) t->OnDownload();
    for (auto& s : sinks) s->Wait();
    for (auto& t : tasks) t->Join();
    for (auto& t : tasks)
      if (t->FailureCount() != 0) return false;
    return true;
  }
  std::uint64_t WireBytes() {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < fleet.Size(); ++i)
      n += fleet.At(i).BytesReceived() + fleet.At(i).BytesSent();
    return n;
  }
  ~Bench() {
    tasks.clear();
    fleet.Stop();
    PortMap::Instance().Set({});
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Arg 0: image KiB; arg 1: generation.
void BM_Cycle(benchmark::State& state) {
  const auto kib = static_cast<std::size_t>(state.range(0));
  const int isp = static_cast<int>(state.range(1));
  Bench b;
  std::string error;
  if (!b.Set(isp == 1   ? "QZ51V108"
             : kib > 12 ? "QZ17F364"
                        : "QZ52R710T4",
             isp, kib * 1024, 1, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double baud = isp == 1 ? 56000.0 : b.doc.Settings.BaudRate;
  const double fixedMs = b.doc.Production.OffOnTime + 50.0;
  double measured = 0, bound = 0;
  for (auto _ : state) {
    const std::uint64_t before = b.WireBytes();
    const auto t0 = std::chrono::steady_clock::now();
    if (!b.RunAll()) {
      state.SkipWithError(("cycle failed: " + b.tasks[0]->LastMessage()).c_str());
      return;
    }
    measured +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    bound += static_cast<double>(b.WireBytes() - before) * 10.0 * 1000.0 / baud + fixedMs;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["measured_ms"] = measured / n;
  state.counters["bound_ms"] = bound / n;
  state.counters["ratio"] = measured / bound;
}
BENCHMARK(BM_Cycle)
    ->Args({12, 2})
    ->Args({56, 2})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Arg 0: number of tasks, each on its own chip, 12 KiB each.
void BM_ParallelTasks(benchmark::State& state) {
  const int chips = static_cast<int>(state.range(0));
  Bench b;
  std::string error;
  if (!b.Set("QZ52R710T4", 2, 12 * 1024, chips, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double measured = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!b.RunAll()) {
      std::string why = "a cycle failed:";
      for (auto& t : b.tasks)
        if (t->FailureCount())
          why += " [" + std::to_string(t->TaskIndex()) + "] " + t->LastMessage();
      state.SkipWithError(why.c_str());
      return;
    }
    measured +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["wall_ms"] = measured / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParallelTasks)
    ->Arg(1)
    ->Arg(8)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

#include "line_rate_main.h"
