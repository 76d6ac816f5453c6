#pragma once
// Reads the arguments of one call from the page without ever throwing: a missing or wrongly
// typed argument is the call's argument error, which names the key and the call.

#include <cstdint>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace ostrel {

class CallArgs {
 public:
  template <class T>
  using Read = Expected<T, std::string>;

  // `args` is the call's argument object; anything else reads as an object without keys.
  CallArgs(std::string call, Json args) : call_(std::move(call)), args_(std::move(args)) {}

  Read<std::string> text(const char* key) const;
  Read<bool> boolean(const char* key) const;
  Read<double> number(const char* key) const;
  Read<std::int32_t> int32(const char* key) const;
  // Any JSON value, null included.
  Read<Json> any(const char* key) const;

  // Absent or null reads as not given.
  Read<std::optional<std::string>> optional_text(const char* key) const;
  Read<std::optional<bool>> optional_boolean(const char* key) const;
  Read<std::optional<double>> optional_number(const char* key) const;
  Read<std::optional<std::int32_t>> optional_int32(const char* key) const;

  // A record read by its own reader; the reader's message is wrapped in the argument error.
  template <class Reader>
  auto record(const char* key, Reader read) const -> decltype(read(Json())) {
    auto value = any(key);
    if (!value)
      return fail(std::move(value).error());
    auto parsed = read(*value);
    if (!parsed)
      return fail(invalid(key, parsed.error()));
    return parsed;
  }

  std::string invalid(const char* key, const std::string& message) const;

 private:
  const Json* find(const char* key) const;
  std::string missing(const char* key) const;

  std::string call_;
  Json args_;
};

}  // namespace ostrel
