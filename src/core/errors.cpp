#include "core/errors.hpp"

#include <cerrno>
#include <cstring>

namespace ostrel {

IoError IoError::from_errno(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return IoError{code, text ? std::string(text) : std::string("Unknown error")};
}

IoError IoError::custom(std::string message) {
  return IoError{0, std::move(message)};
}

bool IoError::not_found() const {
  return code == ENOENT;
}

std::string IoError::text() const {
  if (code == 0)
    return message;
  return message + " (os error " + std::to_string(code) + ")";
}

std::string format_keyed_error(std::string_view key, std::string_view detail) {
  std::string text;
  text.reserve(key.size() + 1 + detail.size());
  text.append(key).append("|").append(detail);
  return text;
}

std::string format_keyed_error(std::string_view key, const IoError& detail) {
  return format_keyed_error(key, detail.text());
}

std::string format_keyed_error(std::string_view key, const ShellError& detail) {
  return format_keyed_error(key, detail.text());
}

}  // namespace ostrel
