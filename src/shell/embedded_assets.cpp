/*
 * Looks up page files in the generated table and unpacks them from one shared blob. A reader takes
 * the path to its table entry, whose offset and sizes delimit the Brotli data, and gets a fresh
 * string. The media type comes from the path's text alone, with no table lookup.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace ostrel {

const EmbeddedFile* find_embedded_file(std::string_view path) {
  for (const auto& file : embedded_assets().files) {
    if (file.path == path)
      return &file;
  }
  return nullptr;
}

Expected<std::string, std::string> read_embedded_file(std::string_view path) {
  const EmbeddedFile* file = find_embedded_file(path);
  if (!file)
    return fail("no such asset: " + std::string(path));
  std::string data(file->size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so output shorter than
  // the table's size also counts as damage.
  std::size_t decoded = data.size();
  const auto result =
      BrotliDecoderDecompress(file->compressed_size, embedded_assets().blob + file->offset,
                              &decoded, reinterpret_cast<std::uint8_t*>(data.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) {
    return fail("damaged asset: " + std::string(path));
  }
  return data;
}

std::string_view media_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  // The last dot decides: "/app.min.js" gives ".js". Matching is exact, so ".PNG" falls through to
  // the generic binary type.
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    const auto ext = path.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix)
        return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace ostrel
