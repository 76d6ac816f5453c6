/*
 * Turns the pasteboard's content into a JSON snapshot, and writes text, files or an image to it. A
 * read stops at the first kind that holds something. File and image contents don't enter the
 * snapshot: register_blob takes them and the snapshot carries what it returns as the url. Image
 * reads also pass through the shared clipboard_image_cache, which is asked before decoding and
 * filled after encoding.
 */
#include "clip/pasteboard_access.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "clip/blob_store.hpp"
#include "clip/encoded_image_cache.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "device/memory_return.hpp"

namespace ostrel {

namespace {

// Offered images from this size on are worth handing back to the system once freed.
constexpr std::size_t kLargeOffer = 1024 * 1024;

struct MimeByExtension {
  std::string_view extension;
  std::string_view mime;
};

// Extensions stand in lower case and without the dot, because mime_for_path brings its input into
// that form before comparing.
constexpr std::array<MimeByExtension, 18> kMimeTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"md", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/plain"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
}};

// A path that ends in a slash has an empty filename(). That, and a name decode_utf8 refuses,
// becomes "file", as the result goes into JSON text.
std::string item_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !decode_utf8(name))
    return "file";
  return name;
}

// Files that cannot be shared are only counted.
Json files_snapshot(const std::vector<std::string>& paths) {
  Json items = Json::array();
  std::uint64_t skipped = 0;
  for (const auto& path : paths) {
    struct stat info {};
    // stat must succeed before info is read. It follows symbolic links, so a link to a regular
    // file is shared like the file. A file of exactly kMaxClipFile bytes still passes. Given 12
    // shareable paths, the first 10 are listed and skipped ends at 2.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxClipFile || items.size() == kMaxClipFiles) {
      ++skipped;
      continue;
    }
    const std::string mime = mime_for_path(path);
    Json item = Json::object();
    item["mime"] = mime;
    item["name"] = item_name(path);
    item["size"] = static_cast<std::uint64_t>(info.st_size);
    item["url"] = register_blob(std::filesystem::path(path), mime);
    items.push_back(std::move(item));
  }
  Json snapshot = Json::object();
  snapshot["kind"] = "files";
  snapshot["items"] = std::move(items);
  snapshot["skipped"] = skipped;
  return snapshot;
}

// The PNG of the offered image: the one made from the same bytes before while it is still
// kept, else decoded and encoded now.
Expected<EncodedImage, std::string> encoded_image(std::span<const std::uint8_t> offered) {
  const auto key = EncodedImageCache::key_of(offered);
  if (auto kept = clipboard_image_cache().find(key))
    return std::move(*kept);
  auto image = decode_image(offered);
  // The decoder's own error text is dropped for the fixed conversion failure, while the text from
  // encode_png below is passed on.
  if (!image)
    return fail(format_keyed_error("native.clipRead", kPasteboardConversionFailure));
  auto png = encode_png(*image);
  if (!png)
    return fail(format_keyed_error("native.clipRead", png.error()));
  EncodedImage encoded{std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)),
                       image->width, image->height};
  clipboard_image_cache().keep(key, encoded);
  return encoded;
}

Expected<Json, std::string> image_snapshot(Pasteboard& pasteboard) {
  auto data = pasteboard.image_data();
  if (!data) {
    // This one error means that there is no image to read, so it gives an empty snapshot and not a
    // failed read.
    if (data.error() == kPasteboardContentNotAvailable)
      return Json{{"kind", "empty"}};
    return fail(format_keyed_error("native.clipRead", data.error()));
  }
  // Success may also come without an image, so the inner value has to be tested before it is used
  // below.
  if (!*data)
    return Json{{"kind", "empty"}};
  auto encoded = encoded_image(**data);
  // The offered bytes, and a decoded image, are freed as this read ends: large ones go back to
  // the system once reads stop.
  if ((*data)->size() >= kLargeOffer)
    return_memory_when_quiet();
  // Tested only after the size check, so a large offer that could not be converted has its memory
  // handed back too.
  if (!encoded)
    return fail(std::move(encoded).error());
  Json snapshot = Json::object();
  snapshot["kind"] = "image";
  snapshot["name"] = "clipboard.png";
  snapshot["mime"] = "image/png";
  snapshot["size"] = encoded->png->size();
  snapshot["width"] = encoded->width;
  snapshot["height"] = encoded->height;
  // Must come after the size is read: the move leaves encoded->png null.
  snapshot["url"] = register_blob(std::move(encoded->png), "image/png");
  return snapshot;
}

}  // namespace

std::string mime_for_path(std::string_view path) {
  // extension() keeps the dot, hence substr(1): "/a/Photo.JPG" gives ".JPG", then "jpg", then
  // "image/jpeg". Only the last extension counts, so "x.tar.gz" is looked up as "gz", is not found
  // and gets the general type at the end.
  const std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) {
    const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
    for (const auto& entry : kMimeTypes) {
      if (entry.extension == lowered)
        return std::string(entry.mime);
    }
  }
  return "application/octet-stream";
}

Expected<Json, std::string> read_pasteboard_snapshot(Pasteboard& pasteboard) {
  // A pasteboard that fails while listing files or text counts as holding none.
  if (auto paths = pasteboard.file_paths(); paths && !paths->empty())
    return files_snapshot(*paths);

  // Trimming serves only as the test: blank text lets the read go on to the image, while other
  // text is sent with its white space intact.
  if (auto text = pasteboard.text(); text && *text && !trim_white_space(**text).empty()) {
    // The limit counts bytes, not characters. Longer text fails the whole read and does not fall
    // through to the image.
    if ((*text)->size() > kMaxClipText)
      return fail(format_keyed_error("native.clipTooLarge", ""));
    Json snapshot = Json::object();
    snapshot["kind"] = "text";
    snapshot["text"] = std::move(**text);
    return snapshot;
  }
  return image_snapshot(pasteboard);
}

Status write_pasteboard_text(Pasteboard& pasteboard, const std::string& text) {
  return pasteboard.write_text(text);
}

// Writes absolute paths with symbolic links resolved. Paths that don't resolve, or whose result
// decode_utf8 refuses, are left out without an error as long as at least one remains.
Status write_pasteboard_files(Pasteboard& pasteboard, const std::vector<std::string>& paths) {
  std::vector<std::string> canonical;
  for (const auto& path : paths) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free. It returns null for a path it can't resolve.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (resolved && decode_utf8(resolved.get()))
      canonical.emplace_back(resolved.get());
  }
  if (canonical.empty()) {
    // Cleared all the same, as a failed write leaves it.
    (void)pasteboard.write_files({});
    return fail(std::string(kPasteboardConversionFailure));
  }
  return pasteboard.write_files(canonical);
}

Status write_pasteboard_image(Pasteboard& pasteboard, const std::vector<std::uint8_t>& bytes) {
  auto image = decode_image(bytes);
  if (!image)
    return fail(format_keyed_error("native.clipType", image.error()));
  auto written = pasteboard.write_image(std::move(*image));
  if (!written)
    return fail(format_keyed_error("native.clipWrite", written.error()));
  return {};
}

}  // namespace ostrel
