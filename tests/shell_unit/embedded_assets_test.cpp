/*
 * Compares the assets built into the program with the page directory on disk, in both directions,
 * and then checks the generated app configuration. The page's scripts tie the two together: each
 * one's hash is computed here from the file and must appear in the content security policy. The
 * remaining tests cover path lookup, media types, permissions and window values.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/app_config.hpp"
#include "shell/embedded_assets.hpp"

namespace ostrel {
namespace {

// Opened as binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Builds a CSP hash source, which takes standard padded Base64 inside single quotes.
std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The length macro counts the terminating null: 32 digest bytes give 44 characters plus one.
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

TEST(EmbeddedAssets, EveryPageFileAnswersWithItsExactBytes) {
  const std::filesystem::path root = OSTREL_PAGE_DIR;
  std::size_t files = 0;
  std::vector<std::string> script_hashes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file())
      continue;
    ++files;
    // Embedded paths start with a slash and use forward slashes on every platform.
    const std::string path = "/" + std::filesystem::relative(entry.path(), root).generic_string();
    const std::string bytes = read_bytes(entry.path());
    auto served = read_embedded_file(path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(*served, bytes) << path;
    if (entry.path().extension() == ".js")
      script_hashes.push_back(sha256_source(bytes));
  }
  // The loop proves that each file on disk is embedded; equal counts rule out embedded files that
  // are no longer on disk.
  EXPECT_EQ(embedded_assets().files.size(), files);
  ASSERT_TRUE(find_embedded_file("/index.html"));

  const std::string policy = create_generated_context().content_security_policy;
  EXPECT_EQ(policy.rfind("default-src 'self' 'unsafe-inline'; connect-src 'self' ws: wss: http: "
                         "https:; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                         "script-src 'self'",
                         0),
            0u)
      << policy;
  // Without this, a page directory with no scripts would let the hash loop pass unchecked.
  EXPECT_FALSE(script_hashes.empty());
  for (const auto& hash : script_hashes)
    EXPECT_NE(policy.find(hash), std::string::npos) << hash;
}

TEST(EmbeddedAssets, UnknownPathsAreNotServed) {
  // Lookup is by exact path: the leading slash is required and ".." is not resolved.
  for (const char* path : {"/nope.js", "index.html", "/../CMakeLists.txt", ""}) {
    EXPECT_FALSE(read_embedded_file(path).has_value()) << path;
  }
}

TEST(EmbeddedAssets, MediaTypes) {
  EXPECT_EQ(media_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(media_type_for("/assets/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(media_type_for("/fonts/a.woff2"), "font/woff2");
  EXPECT_EQ(media_type_for("/blob"), "application/octet-stream");
}

TEST(AppConfiguration, PermitsExactlyTheGrantedShellOperations) {
  const AppConfig config = create_generated_context();
  // The total catches a permission added or lost that the samples below do not name.
  EXPECT_EQ(config.permissions.size(), 107u);
  EXPECT_TRUE(is_permitted(config, "window", "set_min_size"));
  EXPECT_TRUE(is_permitted(config, "updater", "download_and_install"));
  EXPECT_TRUE(is_permitted(config, "process", "restart"));
  EXPECT_FALSE(is_permitted(config, "window", "show"));
  EXPECT_FALSE(is_permitted(config, "window", "set_title"));
  EXPECT_FALSE(is_permitted(config, "shell", "execute"));
  EXPECT_EQ(config.window.width, 1280);
  EXPECT_EQ(config.window.min_height, 626);
  EXPECT_EQ(config.identifier, "com.nordwyn.ostrel.app");
}

}  // namespace
}  // namespace ostrel
