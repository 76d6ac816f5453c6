/*
 * Turns the text of two /proc files into per-core tick counts and memory figures. Each call reads
 * its file afresh and hands the text to a parser that cuts it into lines and words as views,
 * without copying them. Malformed lines are skipped rather than failing the whole parse, and a
 * file that cannot be read gives an empty list or no figures. Nothing is kept between calls except
 * the root path.
 */
#include "platform/linux/proc_metrics.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>

#include "core/files.hpp"

namespace ostrel {

namespace {

// Splits off the next line (without its line feed).
std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // The line feed goes too, so a call on non-empty text shortens it and the parse loops end.
  text.remove_prefix(end == text.npos ? text.size() : end + 1);
  return line;
}

// Splits off the next blank-separated word; empty at the end.
std::string_view next_word(std::string_view& line) {
  const auto begin = line.find_first_not_of(" \t");
  if (begin == line.npos) {
    line = {};
    return {};
  }
  line.remove_prefix(begin);
  const auto end = line.find_first_of(" \t");
  std::string_view word = line.substr(0, end);
  line.remove_prefix(end == line.npos ? line.size() : end);
  return word;
}

template <class Number>
std::optional<Number> parse_number(std::string_view word) {
  Number value{};
  const auto* end = word.data() + word.size();
  auto [stop, error] = std::from_chars(word.data(), end, value);
  // The whole word must be digits: "12x" stops early and is refused, as is a value too large for
  // Number.
  if (word.empty() || error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

std::optional<CoreTicks> parse_core_line(std::string_view line) {
  std::string_view name = next_word(line);
  if (!name.starts_with("cpu"))
    return std::nullopt;
  auto core = parse_number<unsigned>(name.substr(3));  // the "cpu" total line has no number
  if (!core)
    return std::nullopt;
  // user nice system idle iowait irq softirq steal guest guest_nice; older kernels stop early.
  std::array<std::uint64_t, 8> counters{};
  std::size_t read = 0;
  // Stops at eight counters or the end of the line; counters an older kernel leaves out stay 0,
  // while a word that is not a number rejects the line.
  for (; read < counters.size(); ++read) {
    std::string_view word = next_word(line);
    if (word.empty())
      break;
    auto value = parse_number<std::uint64_t>(word);
    if (!value)
      return std::nullopt;
    counters[read] = *value;
  }
  if (read < 4)
    return std::nullopt;
  const auto [user, nice, system, idle, iowait, irq, softirq, steal] = counters;
  // For example "cpu0 100 5 20 300 10 1 2 0" gives core 0, busy 100+5+20+1+2+0 = 128 and idle
  // 300+10 = 310.
  return CoreTicks{*core, user + nice + system + irq + softirq + steal, idle + iowait};
}

}  // namespace

std::vector<CoreTicks> parse_proc_stat(std::string_view text) {
  std::vector<CoreTicks> cores;
  while (!text.empty()) {
    if (auto core = parse_core_line(next_line(text)))
      cores.push_back(*core);
  }
  return cores;
}

std::optional<MemoryFigures> parse_proc_meminfo(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> bytes;
  while (!text.empty()) {
    std::string_view line = next_line(text);
    const auto colon = line.find(':');
    if (colon == line.npos)
      continue;
    std::string_view key = line.substr(0, colon);
    line.remove_prefix(colon + 1);
    auto value = parse_number<std::uint64_t>(next_word(line));
    if (!value)
      continue;
    const std::uint64_t unit = next_word(line) == "kB" ? 1024 : 1;
    // emplace keeps the first value when a key appears twice.
    bytes.emplace(std::string(key), *value * unit);
  }
  auto figure = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto found = bytes.find(key);
    return found == bytes.end() ? std::nullopt : std::optional(found->second);
  };
  auto total = figure("MemTotal");
  if (!total)
    return std::nullopt;
  std::uint64_t available = 0;
  if (auto reported = figure("MemAvailable")) {
    available = *reported;
  } else {
    for (std::string_view key : {"MemFree", "Buffers", "Cached", "SReclaimable"})
      available += figure(key).value_or(0);
  }
  // The figures are unsigned, so available above total must give 0 instead of wrapping. With
  // MemTotal 1000 kB and MemAvailable 400 kB, the use is 600 * 1024 = 614400 bytes.
  return MemoryFigures{*total, *total > available ? *total - available : 0};
}

ProcMetricsSource::ProcMetricsSource(std::filesystem::path proc_root)
    : proc_root_(std::move(proc_root)) {}

std::vector<CoreTicks> ProcMetricsSource::core_ticks() {
  auto text = read_utf8_file(proc_root_ / "stat");
  return text ? parse_proc_stat(*text) : std::vector<CoreTicks>{};
}

std::optional<MemoryFigures> ProcMetricsSource::memory() {
  auto text = read_utf8_file(proc_root_ / "meminfo");
  return text ? parse_proc_meminfo(*text) : std::nullopt;
}

std::unique_ptr<SystemMetricsSource> make_system_metrics_source() {
  return std::make_unique<ProcMetricsSource>();
}

}  // namespace ostrel
