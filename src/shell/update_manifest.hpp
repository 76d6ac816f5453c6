#pragma once
// The update manifest that the updater's endpoint serves, one JSON object:
//
//   {"version": "26.12.1",
//    "notes": "What changed",                      (optional text)
//    "pub_date": "2026-12-01T09:00:00Z",           (optional text, RFC 3339)
//    "platforms": {
//      "linux-x86_64": {"url": "https://…/ostrel-companion-26.12.1-linux-x86_64.gz",
//                       "signature": "<the archive's .minisig text, or its base64>"}}}
//
// Other keys and other platforms are ignored. The archive must be served over HTTPS.

#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Reads the entry of `platform` ("linux-x86_64"); the error texts name what is wrong.
Expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text,
                                                            std::string_view platform);

}  // namespace ostrel
