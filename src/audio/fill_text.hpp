#pragma once
// Log lines and error details with "{}" places filled in order: texts as they are, numbers in
// decimal (8-bit ones too).

#include <concepts>
#include <string>
#include <string_view>

namespace ostrel {

namespace fill_detail {

inline std::string piece(std::string_view text) {
  return std::string(text);
}
template <std::integral N>
std::string piece(N number) {
  if constexpr (std::is_signed_v<N>)
    return std::to_string(static_cast<long long>(number));
  else
    return std::to_string(static_cast<unsigned long long>(number));
}

}  // namespace fill_detail

template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  std::string out;
  std::size_t at = 0;
  const auto next = [&](const std::string& piece) {
    const std::size_t place = pattern.find("{}", at);
    if (place == std::string_view::npos)
      return;
    out.append(pattern.substr(at, place - at));
    out += piece;
    at = place + 2;
  };
  (next(fill_detail::piece(args)), ...);
  out.append(pattern.substr(at));
  return out;
}

}  // namespace ostrel
