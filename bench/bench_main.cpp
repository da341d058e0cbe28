// SPDX-License-Identifier: MIT
// The benchmark suite's entry point: Google Benchmark's own, after the
// benchmarks whose thread counts follow the machine are registered.
#include <benchmark/benchmark.h>

namespace bench {
void register_thread_benchmarks();
}

int main(int argc, char** argv) {
  bench::register_thread_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
