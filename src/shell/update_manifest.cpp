/*
 * Reads an update manifest and returns its general texts together with the address and signature
 * for one platform. Reading stops at the first problem, and a result exists only if the version
 * parses and the platform's entry has a non-empty url and signature. Errors within that entry name
 * its place in the document.
 */
#include "shell/update_manifest.hpp"

#include "core/json.hpp"
#include "shell/version_compare.hpp"

namespace ostrel {

namespace {

// A text field; absent is allowed only when `required` is false.
Expected<std::string, std::string> text_field(const Json& object, const char* key, bool required,
                                              const std::string& where) {
  const auto found = object.find(key);
  // A null counts as absent: "notes": null gives an empty text, while "version": null is refused
  // as missing.
  if (found == object.end() || found->is_null()) {
    if (required)
      return fail("Update manifest: " + where + "\"" + key + "\" is missing");
    return std::string();
  }
  if (!found->is_string())
    return fail("Update manifest: " + where + "\"" + key + "\" is not a text");
  return found->get<std::string>();
}

}  // namespace

Expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text,
                                                            std::string_view platform) {
  auto parsed = parse_json(text);
  if (!parsed)
    return fail("Update manifest is not JSON: " + parsed.error());
  const Json& root = *parsed;
  if (!root.is_object())
    return fail("Update manifest is not a JSON object");

  UpdateManifest manifest;
  for (auto [key, out, required] :
       {std::tuple{"version", &manifest.version, true}, std::tuple{"notes", &manifest.notes, false},
        std::tuple{"pub_date", &manifest.pub_date, false}}) {
    auto value = text_field(root, key, required, "");
    if (!value)
      return fail(value.error());
    *out = std::move(*value);
  }
  // Only the outcome matters here; the manifest keeps the text as written. An empty version, which
  // text_field lets through, is refused at this point.
  if (auto version = parse_version(manifest.version); !version)
    return fail("Update manifest: " + version.error());

  const auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object())
    return fail("Update manifest: \"platforms\" is missing or not an object");
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end())
    return fail("Update manifest has no update for " + std::string(platform));
  if (!entry->is_object())
    return fail("Update manifest: the entry for " + std::string(platform) + " is not an object");
  const std::string where = "platforms." + std::string(platform) + ": ";
  for (auto [key, out] :
       {std::pair{"url", &manifest.url}, std::pair{"signature", &manifest.signature}}) {
    auto value = text_field(*entry, key, true, where);
    if (!value)
      return fail(value.error());
    // text_field takes an empty text as present, so emptiness needs its own test.
    if (value->empty())
      return fail("Update manifest: " + where + "\"" + key + "\" is empty");
    *out = std::move(*value);
  }
  if (manifest.url.rfind("https://", 0) != 0)
    return fail("Update manifest: the archive address is not an https:// address");
  return manifest;
}

}  // namespace ostrel
