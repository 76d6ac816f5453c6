// Reading device texts of many small objects: the reader must stay linear in the text. The
// reference is the JSON library's own plain parse of the same text, measured in the same run;
// bytes per second should hold steady from 1 MB to 10 MB and stay near the reference.
//
// The values' memory is freed after each read, as the program frees a frame's. Buffers above
// the allocator's mapping threshold (the program's, set in bench_main.cpp) come fresh from the
// system on every read, and each fresh page is a page fault; `faults_per_MB` counts them. A
// 10 MB frame's large buffers (its array of values, and the library's own stack when it frees
// them) are all fresh every time, a 1 MB frame's partly come from the heap: where page faults
// are dear (a virtual machine), that alone makes 10 MB cost more than ten times 1 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "core/json.hpp"
#include "device/message_routing.hpp"
#include "platform/freed_memory.hpp"

namespace {

// {"type":"nope","payload":[{"a":1},…]} of about `bytes` bytes.
std::string small_objects_frame(std::size_t bytes) {
  std::string text = R"({"type":"nope","payload":[{"a":1})";
  while (text.size() < bytes)
    text += R"(,{"a":1})";
  text += "]}";
  return text;
}

long page_faults_so_far() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

template <typename Read>
void read_frames(benchmark::State& state, Read read) {
  const std::string text = small_objects_frame(static_cast<std::size_t>(state.range(0)));
  const long faults_before = page_faults_so_far();
  for (auto _ : state)
    benchmark::DoNotOptimize(read(text));
  const auto bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["faults_per_MB"] =
      static_cast<double>(page_faults_so_far() - faults_before) / (bytes / 1e6);
}

void BM_ReadDeviceEnvelope(benchmark::State& state) {
  read_frames(state, [](const std::string& text) { return ostrel::read_device_envelope(text); });
}

void BM_ReferenceLibraryParse(benchmark::State& state) {
  read_frames(state, [](const std::string& text) { return ostrel::Json::parse(text); });
}

// A 10 MB read takes long enough that the command line's minimum time would hold only the
// first, which also pays for the heap's first growth: each row reads unmeasured for half a
// second (one read at least), then for a second at least, three times over (their median is
// the figure).
void frame_sizes(benchmark::internal::Benchmark* row) {
  row->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
  row->MinWarmUpTime(0.5)->MinTime(1.0)->Repetitions(3)->DisplayAggregatesOnly();
}
BENCHMARK(BM_ReadDeviceEnvelope)->Apply(frame_sizes);
BENCHMARK(BM_ReferenceLibraryParse)->Apply(frame_sizes);

// The same reads with an allocator that maps nothing apart and gives nothing back: once warm,
// no read takes a fresh page, and what remains is the reading itself. Not the program's
// setting (it would hold a large frame's memory for good); it shows what the faults cost.
void BM_ReadDeviceEnvelope_NoFreshPages(benchmark::State& state) {
  constexpr int kGlibcMappingsAtMost = 65536;  // its default
  (void)::mallopt(M_MMAP_MAX, 0);
  (void)::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  BM_ReadDeviceEnvelope(state);
  (void)::mallopt(M_MMAP_MAX, kGlibcMappingsAtMost);
  ostrel::keep_freed_buffers_for_reuse();
}
BENCHMARK(BM_ReadDeviceEnvelope_NoFreshPages)->Apply(frame_sizes);

// What one fresh page costs on this machine: 64 MiB mapped, each page touched, unmapped.
void BM_FreshPage(benchmark::State& state) {
  constexpr std::size_t kBytes = 64 * 1024 * 1024;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::chrono::duration<double, std::micro> touching{0};
  for (auto _ : state) {
    void* mapped =
        ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto* bytes = static_cast<volatile char*>(mapped);
    for (std::size_t at = 0; at < kBytes; at += page)
      bytes[at] = 1;
    touching += std::chrono::steady_clock::now() - start;
    ::munmap(mapped, kBytes);
  }
  state.counters["us_per_page"] =
      touching.count() / static_cast<double>(state.iterations() * (kBytes / page));
}
BENCHMARK(BM_FreshPage)->Unit(benchmark::kMillisecond);

}  // namespace
