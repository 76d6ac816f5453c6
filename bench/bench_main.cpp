// The micro-benchmarks' entry: the process's allocator is set as the program sets its own at
// start, so that what a benchmark allocates and frees costs what it costs in the program.
#include <benchmark/benchmark.h>

#include "platform/freed_memory.hpp"

int main(int argc, char** argv) {
  ostrel::keep_freed_buffers_for_reuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
