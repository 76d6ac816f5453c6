#pragma once
// What a device sees of the computer's clipboard and what it puts there. All four operations
// block: run them on the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "platform/pasteboard.hpp"

namespace ostrel {

inline constexpr std::uint64_t kMaxClipText = 4 * 1024 * 1024;
inline constexpr std::uint64_t kMaxClipFile = 100 * 1024 * 1024;
inline constexpr std::size_t kMaxClipFiles = 10;

// The media type for a path, by its extension (ASCII case ignored).
std::string mime_for_path(std::string_view path);

// {"kind": "files" | "text" | "image" | "empty", ...}: files first, then text, then an image.
// Files and the image are registered as blobs. Errors are keyed texts.
Expected<Json, std::string> read_pasteboard_snapshot(Pasteboard& pasteboard);

// The pasteboard's own error texts (callers key them).
Status write_pasteboard_text(Pasteboard& pasteboard, const std::string& text);
Status write_pasteboard_files(Pasteboard& pasteboard, const std::vector<std::string>& paths);
// Keyed errors: "native.clipType" when the bytes are no PNG, JPEG or TIFF image, else
// "native.clipWrite". The pasteboard is left alone until the image decoded.
Status write_pasteboard_image(Pasteboard& pasteboard, const std::vector<std::uint8_t>& bytes);

}  // namespace ostrel
