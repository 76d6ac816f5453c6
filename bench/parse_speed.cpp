// Reading device texts of many small objects: the reader must stay linear in the text. The
// reference is the JSON library's own plain parse of the same text, measured in the same run;
// bytes per second should hold steady from 1 MB to 10 MB and stay near the reference.
#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "device/message_routing.hpp"

namespace {

// {"type":"nope","payload":[{"a":1},…]} of about `bytes` bytes.
std::string small_objects_frame(std::size_t bytes) {
  std::string text = R"({"type":"nope","payload":[{"a":1})";
  while (text.size() < bytes)
    text += R"(,{"a":1})";
  text += "]}";
  return text;
}

void BM_ReadDeviceEnvelope(benchmark::State& state) {
  const std::string text = small_objects_frame(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(ostrel::read_device_envelope(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDeviceEnvelope)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_ReferenceLibraryParse(benchmark::State& state) {
  const std::string text = small_objects_frame(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(ostrel::Json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceLibraryParse)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
