#include "shell/page_origin.hpp"

#include <glib.h>

#include <memory>

namespace ostrel {

namespace {

std::string lower(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string uri_origin(std::string_view uri) {
  const std::string text(uri);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
      g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  if (!parsed)
    return {};
  const char* host = g_uri_get_host(parsed.get());
  if (!host || !*host)
    return {};
  std::string origin = lower(g_uri_get_scheme(parsed.get())) + "://" + lower(host);
  if (const int port = g_uri_get_port(parsed.get()); port != -1)
    origin += ":" + std::to_string(port);
  return origin;
}

bool is_same_origin(std::string_view uri, std::string_view origin) {
  return !origin.empty() && uri_origin(uri) == origin;
}

}  // namespace ostrel
