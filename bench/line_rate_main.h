#pragma once
// main() of the benchmarks measured against the wire time: the simulator
// keeps its line timing precise for them.
#include <benchmark/benchmark.h>

#include "sim/sim_server.h"

int main(int argc, char** argv) {
  qzisp::sim::SetPreciseLineTiming(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
