#include "core/json.hpp"

#include <charconv>
#include <cmath>

#include "core/files.hpp"
#include "core/json_reader.hpp"

namespace ostrel {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

template <class J>
void write_value(std::string& out, const J& value, int indent, int level);

void write_newline(std::string& out, int indent, int level) {
  if (indent < 0)
    return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

// Only the escapes JSON requires; text that is not UTF-8 goes through the library, which
// puts U+FFFD in place of the bad bytes.
template <class J>
void write_string(std::string& out, const std::string& text) {
  if (!is_valid_utf8(text)) {
    out += J(text).dump(-1, ' ', false, kReplace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Text between escapes goes out a run at a time: a large layout is mostly plain text.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\')
      continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[(c >> 4) & 0xF];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run);
  out += '"';
}

template <class J>
void write_object(std::string& out, const J& value, int indent, int level) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first)
      out += ',';
    first = false;
    write_newline(out, indent, level + 1);
    write_string<J>(out, it.key());
    out += indent < 0 ? ":" : ": ";
    write_value(out, it.value(), indent, level + 1);
  }
  write_newline(out, indent, level);
  out += '}';
}

template <class J>
void write_array(std::string& out, const J& value, int indent, int level) {
  if (value.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& element : value) {
    if (!first)
      out += ',';
    first = false;
    write_newline(out, indent, level + 1);
    write_value(out, element, indent, level + 1);
  }
  write_newline(out, indent, level);
  out += ']';
}

// Values from outside are at most kMaxJsonDepth deep, so the recursion is bounded.
template <class J>
void write_value(std::string& out, const J& value, int indent, int level) {
  switch (value.type()) {
    case J::value_t::object:
      write_object(out, value, indent, level);
      break;
    case J::value_t::array:
      write_array(out, value, indent, level);
      break;
    case J::value_t::string:
      write_string<J>(out, value.template get_ref<const std::string&>());
      break;
    case J::value_t::number_float:
      out += float_json_text(value.template get<double>());
      break;
    default:
      out += value.dump(-1, ' ', false, kReplace);
      break;
  }
}

template <class J>
std::string write_json(const J& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace

std::string float_json_text(double value) {
  if (!std::isfinite(value))
    return "null";
  // The shortest digits that read back as the same value, from the scientific form
  // "d.ddde±x"; then placed as plain decimal when the point lies near them.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, ec == std::errc{} ? end - buffer : 0);
  std::string text;
  std::size_t at = 0;
  if (at < scientific.size() && scientific[at] == '-') {
    text += '-';
    ++at;
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (std::size_t i = at; i < e; ++i) {
    if (scientific[i] != '.')
      digits += scientific[i];
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+')
    exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // the value is 0.digits × 10^point
  if (point >= length && point <= 16) {
    text += digits;
    text.append(static_cast<std::size_t>(point - length), '0');
    text += ".0";
  } else if (point > 0 && point <= 16) {
    text += digits.substr(0, static_cast<std::size_t>(point));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else {
    text += digits.front();
    if (length > 1) {
      text += '.';
      text += digits.substr(1);
    }
    text += 'e';
    text += std::to_string(exponent);
  }
  return text;
}

std::string to_compact_json(const Json& value) {
  return write_json(value, -1);
}
std::string to_compact_json(const OrderedJson& value) {
  return write_json(value, -1);
}
std::string to_pretty_json(const Json& value) {
  return write_json(value, 2);
}
std::string to_pretty_json(const OrderedJson& value) {
  return write_json(value, 2);
}

Expected<Json, std::string> parse_json(std::string_view text) {
  return read_json_text(text);
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, kReplace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace ostrel
