/*
 * Finds the end of a request head and splits the head into method, blob id and body length. The
 * caller runs find_blob_head_end after each read, and parse_blob_head once the marker has been
 * found. Neither touches the socket or keeps state between calls.
 */
#include "clip/blob_request.hpp"

#include <charconv>

#include "core/text.hpp"

namespace ostrel {

namespace {

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty())
    return std::nullopt;
  // The whole text must be digits that fit 64 bits: "12x", "-5" and an overflowing number all give
  // nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

Expected<std::optional<std::size_t>, HttpFailure> find_blob_head_end(std::string_view buffer) {
  const auto end = buffer.find("\r\n\r\n");
  // Searched before the size test, so a buffer over the limit still passes if it holds the marker.
  if (end != std::string_view::npos)
    return std::optional<std::size_t>(end);
  if (buffer.size() > kMaxBlobHead)
    return Unexpected(HttpFailure{431, "header too large"});
  return std::optional<std::size_t>();
}

Expected<BlobRequest, HttpFailure> parse_blob_head(std::string_view raw_head,
                                                   std::string body_prefix) {
  const std::string head = utf8_lossy(raw_head);
  BlobRequest request;
  request.body_prefix = std::move(body_prefix);

  // The views below point into `head`, so what is kept gets copied into the request.
  std::string_view rest = head;
  const auto line_end = rest.find("\r\n");
  const std::string_view request_line = rest.substr(0, line_end);
  rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);

  const auto first_space = request_line.find(' ');
  request.method = std::string(request_line.substr(0, first_space));
  if (first_space != std::string_view::npos) {
    std::string_view path = request_line.substr(first_space + 1);
    path = path.substr(0, path.find(' '));
    if (path.starts_with("/blob/")) {
      path.remove_prefix(6);
      // "GET /blob/ab12?x=1 HTTP/1.1" gives the id "ab12"; other paths leave the id empty.
      request.id = std::string(path.substr(0, path.find('?')));
    }
  }

  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string name = ascii_lower(trim_white_space(line.substr(0, colon)));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (name == "content-length") {
      // A repeated header overwrites the earlier value, even with nothing when it doesn't parse.
      request.content_length = parse_length(value);
    } else if (name == "transfer-encoding" && ascii_lower(value) == "chunked") {
      return Unexpected(HttpFailure{411, "chunked not supported"});
    }
  }
  return request;
}

}  // namespace ostrel
