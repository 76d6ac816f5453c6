#pragma once
// The page's files, compiled into the program (Brotli-compressed) and served to the window.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::size_t offset;     // into the blob
  std::size_t compressed_size;
  std::size_t size;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  // 'sha256-…' of every script, for the content security policy.
  std::span<const std::string_view> script_hashes;
  const unsigned char* blob;
};

// Generated at build time from the page's build output.
const EmbeddedAssets& embedded_assets();

const EmbeddedFile* find_embedded_file(std::string_view path);
// The file's bytes, decompressed; an error text when unknown or damaged.
Expected<std::string, std::string> read_embedded_file(std::string_view path);
// The media type a browser needs for the file's extension.
std::string_view media_type_for(std::string_view path);

}  // namespace ostrel
