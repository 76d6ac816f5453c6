#include "clip/download_target.hpp"

namespace ostrel {

std::string numbered_name(std::string_view name, int number) {
  if (number <= 1)
    return std::string(name);
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  std::string stem(has_extension ? name.substr(0, dot) : name);
  if (stem.empty())
    stem = "file";
  std::string numbered = stem + " (" + std::to_string(number) + ")";
  if (has_extension)
    numbered += "." + std::string(name.substr(dot + 1));
  return numbered;
}

std::filesystem::path staging_path(const std::filesystem::path& target) {
  std::filesystem::path staging = target;
  staging += ".part";
  return staging;
}

std::optional<std::filesystem::path> free_target(const std::filesystem::path& folder,
                                                 std::string_view name) {
  for (int number = 1; number <= 999; ++number) {
    const auto candidate = folder / numbered_name(name, number);
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored)) &&
        !std::filesystem::exists(std::filesystem::symlink_status(staging_path(candidate), ignored)))
      return candidate;
  }
  return std::nullopt;
}

}  // namespace ostrel
