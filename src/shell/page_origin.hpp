#pragma once
// The web origin of the page the window shows; the bridge and navigation serve only it.

#include <string>
#include <string_view>

namespace ostrel {

// "scheme://host[:port]" of an absolute URI, scheme and host in small letters; empty when the
// text is not an absolute URI with a host.
std::string uri_origin(std::string_view uri);

// Whether `uri` belongs to `origin` (as `uri_origin` gives it).
bool is_same_origin(std::string_view uri, std::string_view origin);

}  // namespace ostrel
