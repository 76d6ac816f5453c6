#pragma once
// The configuration the shell is built from, fixed when the program is built.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/product.hpp"

namespace ostrel {

struct WindowConfig {
  std::string label = "main";
  std::string title{kDisplayName};
  int width = 1280;
  int height = 768;
  int min_width = 1172;
  int min_height = 626;
  bool visible_at_start = false;
};

struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;
};

struct AppConfig {
  std::string product_name{kProductName};
  std::string version;
  std::string identifier;
  std::string package_name{kPackageName};
  std::string description{kProductDescription};
  WindowConfig window;
  UpdaterConfig updater;
  std::string content_security_policy;
  // Shell operations the page may call ("group:operation").
  std::vector<std::string> permissions;
  // Where a development build loads the page from instead of the embedded files.
  std::string dev_server_url;
};

inline constexpr std::string_view kPageScheme = "ostrel";

// The five directives of the page's policy; the scripts' hashes join script-src.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

// Assembles the whole configuration; built once, on a thread of its own.
AppConfig create_generated_context();

bool is_permitted(const AppConfig& config, std::string_view group, std::string_view operation);

}  // namespace ostrel
