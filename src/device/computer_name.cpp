#include "device/computer_name.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/files.hpp"
#include "core/process_wide.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace ostrel {

namespace {

// Shell-style value: '...' literal, "..." with \" \\ \` \$ escapes, a backslash elsewhere
// escapes the next character.
std::string unquote_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      const auto close = value.find('\'', i + 1);
      const auto end = close == value.npos ? value.size() : close;
      out.append(value.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        const bool escape = value[i] == '\\' && i + 1 < value.size() &&
                            std::string_view("\"\\`$").find(value[i + 1]) != std::string_view::npos;
        out.push_back(value[escape ? ++i : i]);
      }
    } else if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The name once computed, for callers that must not wait for it.
std::atomic<const std::string*>& published_name() {
  static std::atomic<const std::string*> published{nullptr};
  return published;
}

}  // namespace

const std::string& computer_name() {
  // A function-local static: concurrent first callers wait for the one computing it.
  static ProcessWide<const std::string> name(compute_computer_name(system_computer_name_sources()));
  published_name().store(&name.get(), std::memory_order_release);
  return name.get();
}

const std::string* known_computer_name() {
  return published_name().load(std::memory_order_acquire);
}

std::string compute_computer_name(const ComputerNameSources& sources) {
  if (sources.user_name) {
    if (auto raw = sources.user_name()) {
      std::string name = clean_user_computer_name(*raw);
      if (!name.empty())
        return name;
    }
  }
  if (sources.kernel_host_name) {
    if (auto raw = sources.kernel_host_name())
      return clean_kernel_host_name(*raw);
  }
  return {};
}

std::string clean_user_computer_name(std::string_view raw) {
  return std::string(trim_white_space(utf8_lossy(raw)));
}

std::string clean_kernel_host_name(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  if (!is_valid_utf8(raw))
    return {};
  while (raw.ends_with(".local"))
    raw.remove_suffix(std::string_view(".local").size());
  return std::string(raw);
}

std::optional<std::string> parse_pretty_host_name(std::string_view machine_info) {
  constexpr std::string_view kKey = "PRETTY_HOSTNAME";
  std::optional<std::string> value;
  while (!machine_info.empty()) {
    const auto newline = machine_info.find('\n');
    std::string_view line = trim_white_space(machine_info.substr(0, newline));
    machine_info.remove_prefix(newline == machine_info.npos ? machine_info.size() : newline + 1);
    if (!line.starts_with(kKey))
      continue;
    line = trim_white_space(line.substr(kKey.size()));
    if (line.starts_with('='))
      value = unquote_value(trim_white_space(line.substr(1)));  // the last assignment wins
  }
  return value;
}

std::optional<std::string> read_pretty_host_name(const std::filesystem::path& machine_info) {
  std::ifstream file(machine_info, std::ios::binary);
  if (!file)
    return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return parse_pretty_host_name(text);
}

std::optional<std::string> scutil_computer_name() {
  auto ran = run_and_capture({"scutil", {"--get", "ComputerName"}}, /*capture_out=*/true);
  if (!ran || ran->exit_code != 0)
    return std::nullopt;
  return std::move(ran->out);
}

std::optional<std::string> kernel_host_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0)
    return std::nullopt;
  return std::string(buffer);
}

}  // namespace ostrel
