#include "device/handshake_origin.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "core/app_handle.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

// The host of "host", "host:port" or "[v6]:port", lowercase, without a final dot.
std::string host_of(std::string_view authority) {
  std::string_view host = trim_white_space(authority);
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (const auto colon = host.find(':');
             colon != std::string_view::npos &&
             host.find(':', colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.ends_with('.'))
    host.remove_suffix(1);
  return ascii_lower(host);
}

bool is_address(const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  return !ec;
}

// The host of an origin "scheme://host[:port]"; nothing for "null" and other forms.
std::optional<std::string> origin_host(std::string_view origin) {
  const auto separator = origin.find("://");
  if (separator == std::string_view::npos)
    return std::nullopt;
  std::string_view authority = origin.substr(separator + 3);
  authority = authority.substr(0, authority.find('/'));
  std::string host = host_of(authority);
  if (host.empty())
    return std::nullopt;
  return host;
}

}  // namespace

std::vector<std::string> own_host_names(std::string_view kernel_host_name) {
  std::vector<std::string> names{"localhost"};
  std::string host = host_of(kernel_host_name);
  if (host.ends_with(".local"))
    host.resize(host.size() - 6);
  if (!host.empty()) {
    names.push_back(host);
    if (const auto dot = host.find('.'); dot != std::string::npos)
      names.push_back(host.substr(0, dot));
  }
  const std::size_t plain = names.size();
  for (std::size_t i = 0; i < plain; ++i)
    names.push_back(names[i] + ".local");
  return names;
}

std::optional<std::string> refuse_upgrade(std::optional<std::string_view> origin,
                                          std::optional<std::string_view> host,
                                          std::span<const std::string> own_names) {
  std::string request_host;
  if (host) {
    request_host = host_of(*host);
    const bool own = std::find(own_names.begin(), own_names.end(), request_host) != own_names.end();
    if (!request_host.empty() && !is_address(request_host) && !own)
      return "host " + std::string(*host) + " is not this computer";
  }
  if (!origin || *origin == kPageOrigin)
    return std::nullopt;
  auto from = origin_host(*origin);
  if (!from || request_host.empty() || *from != request_host)
    return "foreign origin " + std::string(*origin);
  return std::nullopt;
}

}  // namespace ostrel
