// Writing a 12 KiB image in 32-byte WriteCode pieces through the real Serial
// transport to the simulator, which emulates the line at 250000 baud. The
// bound is the wire time: every byte that crosses the line in either
// direction, at 10 bits per byte. Goal: within 1.10 times the bound.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/protocol/engine_factory.h"
#include "core/transport/port_map.h"
#include "sim/sim_server.h"

namespace {

using namespace qzisp;

constexpr std::uint32_t kBaud = 250000;
constexpr std::uint32_t kImage = 12 * 1024;
constexpr std::uint32_t kPiece = 32;
constexpr std::uint32_t kPort = 42;
// Per piece: command 2, long address 6, data frame 32 + 3; three 1-byte acks.
constexpr std::uint32_t kBytesPerPiece = 2 + 6 + (kPiece + 3) + 3;

void BM_WriteCodeOverSerial(benchmark::State& state) {
  // Arg 0: the simulator answers at once (the transport's own overhead).
  const auto lineBaud = static_cast<std::uint32_t>(state.range(0));
  sim::SimServer server(sim::ChipConfig{}, lineBaud);
  std::string error;
  if (!server.Start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  PortMap::Instance().Set({{kPort, server.SlavePath(), true}});
  std::atomic<int> stop{0};
  EngineSettings s;
  s.Port = kPort;
  s.IsAdapter = true;
  s.StopFlag = &stop;
  s.OffOnTime = 10;
  s.ModelBaudRate = kBaud;
  auto engine = CreateEngine(s);
  if (!engine) {
    state.SkipWithError("cannot open the simulated port");
    return;
  }
  engine->PowerUp(0);
  if (!engine->Handshake(500, 0) || !engine->GetVersionAndOrder()) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<std::uint8_t> image(kImage);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);

  const double boundMs = kImage / kPiece * kBytesPerPiece * 10.0 * 1000.0 / kBaud;
  double totalMs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::uint32_t a = 0; a < kImage; a += kPiece)
      if (!engine->WriteCode(image.data() + a, a, kPiece)) {
        state.SkipWithError("WriteCode failed");
        return;
      }
    totalMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  state.counters["wire_bound_ms"] = boundMs;
  state.counters["measured_ms"] = meanMs;
  state.counters["ratio"] = meanMs / boundMs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImage);
  engine.reset();
  server.Stop();
  PortMap::Instance().Set({});
}

BENCHMARK(BM_WriteCodeOverSerial)
    ->Arg(kBaud)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

#include "line_rate_main.h"
