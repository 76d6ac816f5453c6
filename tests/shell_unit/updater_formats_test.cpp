// The updater's readers: versions, the manifest, minisign keys and the update archive.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/minisign.hpp"
#include "shell/update_archive.hpp"
#include "shell/update_manifest.hpp"
#include "shell/updater.hpp"
#include "shell/version_compare.hpp"
#include "support/child_process.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

// Reads raw bytes, blanks and line ends included. A file that cannot be opened gives an empty
// string and no error, so callers have to check the size.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- versions -----------------------------------------------------------------------------

TEST(VersionCompare, OrdersByNumericParts) {
  struct Case {
    const char* candidate;
    const char* current;
    int expected;
  };
  // Missing parts count as zero: "26.11.2622.0" equals "26.11.2622", while "26.11" is older
  // because 0 < 2622. As text "26.11.10000" would sort before "26.11.2622"; as numbers it is
  // newer. One leading "v" and leading zeros make no difference. The last candidate is 2^64 - 1,
  // the largest value a 64-bit part can hold.
  const Case cases[] = {
      {"26.11.2700", "26.11.2622", 1},  {"v26.11.2700", "26.11.2622", 1},
      {"26.11.2622", "26.11.2622", 0},  {"26.11.2622.0", "26.11.2622", 0},
      {"26.11", "26.11.2622", -1},      {"26.12", "26.11.2622", 1},
      {"27", "26.11.2622", 1},          {"26.11.10000", "26.11.2622", 1},  // not by text
      {"26.11.02622", "26.11.2622", 0}, {"26.10.9999", "26.11.2622", -1},
      {"18446744073709551615", "1", 1},
  };
  for (const auto& c : cases) {
    auto candidate = parse_version(c.candidate);
    auto current = parse_version(c.current);
    // Fatal, since both values are dereferenced next.
    ASSERT_TRUE(candidate && current) << c.candidate << " / " << c.current;
    EXPECT_EQ(compare_versions(*candidate, *current), c.expected)
        << c.candidate << " vs " << c.current;
    // Newer is strict: equal versions give false, so the installed version is not offered as an
    // update to itself.
    EXPECT_EQ(*is_newer_version(c.candidate, c.current), c.expected > 0) << c.candidate;
  }
}

TEST(VersionCompare, RefusesTextsThatAreNotVersions) {
  // The last text is 2^64, one above the largest accepted part, and must be refused rather than
  // wrap round to 0. Blanks are not trimmed, and only a lower-case "v" may lead.
  for (const char* text : {"", "v", "V26.11", "26..1", "26.11.", ".26", "26.11.2700-beta", " 26.11",
                           "26.11 ", "26.x", "18446744073709551616"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
    // An unreadable candidate gives an error, which a caller can tell apart from a plain "not
    // newer".
    EXPECT_FALSE(is_newer_version(text, "26.11.2622").has_value()) << '"' << text << '"';
  }
}

// ---- manifest -----------------------------------------------------------------------------

TEST(UpdateManifest, ReadsThisPlatformsEntry) {
  // The unknown "extra" field and the entry of the other platform must not disturb the reading.
  const std::string text = R"({
    "version": "26.12.1", "notes": "Fixes", "pub_date": "2026-12-01T09:00:00Z",
    "extra": [1, 2],
    "platforms": {
      "darwin-aarch64": {"url": "https://example.test/mac.tar.gz", "signature": "m"},
      "linux-x86_64": {"url": "https://example.test/linux.gz", "signature": "s"}}})";
  auto manifest = parse_update_manifest(text, "linux-x86_64");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "26.12.1");
  EXPECT_EQ(manifest->notes, "Fixes");
  EXPECT_EQ(manifest->pub_date, "2026-12-01T09:00:00Z");
  EXPECT_EQ(manifest->url, "https://example.test/linux.gz");
  EXPECT_EQ(manifest->signature, "s");

  // Notes and date are optional and come back as empty texts when they are absent.
  auto bare = parse_update_manifest(
      R"({"version":"v27","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"}}})",
      "linux-x86_64");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, "");
  EXPECT_EQ(bare->pub_date, "");
}

TEST(UpdateManifest, NamesWhatIsWrong) {
  // A valid entry, so that the cases built from it fail only because of the field they spoil.
  const std::string entry = R"("linux-x86_64":{"url":"https://h/a","signature":"s"})";
  struct Case {
    std::string text;
    // Only a part of the message is compared, which leaves the rest of the wording free to change.
    const char* error_part;
  };
  // The top level, each field and the platform entry are broken in turn. In the "darwin-aarch64"
  // case the complaint is about the absent Linux entry, not about the empty one beside it. An
  // empty signature is refused just like a missing url, and a plain http address is not accepted.
  const Case cases[] = {
      {"not json", "not JSON"},
      {"[]", "not a JSON object"},
      {"{\"platforms\":{" + entry + "}}", "\"version\" is missing"},
      {"{\"version\":5,\"platforms\":{" + entry + "}}", "\"version\" is not a text"},
      {"{\"version\":\"26.x\",\"platforms\":{" + entry + "}}", "Not a version"},
      {"{\"version\":\"27\",\"notes\":[],\"platforms\":{" + entry + "}}",
       "\"notes\" is not a text"},
      {R"({"version":"27"})", "\"platforms\" is missing"},
      {R"({"version":"27","platforms":{"darwin-aarch64":{}}})", "no update for linux-x86_64"},
      {R"({"version":"27","platforms":{"linux-x86_64":"x"}})", "is not an object"},
      {R"({"version":"27","platforms":{"linux-x86_64":{"signature":"s"}}})", "\"url\" is missing"},
      {R"({"version":"27","platforms":{"linux-x86_64":{"url":"http://h/a","signature":"s"}}})",
       "not an https:// address"},
      {R"({"version":"27","platforms":{"linux-x86_64":{"url":"https://h/a","signature":""}}})",
       "\"signature\" is empty"},
  };
  for (const auto& c : cases) {
    auto manifest = parse_update_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(manifest.has_value()) << c.text;
    EXPECT_NE(manifest.error().find(c.error_part), std::string::npos)
        << c.text << " gave: " << manifest.error();
  }
}

// ---- keys ---------------------------------------------------------------------------------

TEST(MinisignKey, ReadsEveryFormOfTheSameKey) {
  // The compiled-in key, as its file text, its base64 (the setting's form) and its key line.
  const std::string file_text =
      "untrusted comment: minisign public key 465C6F3CC5ABE862\n"
      "RWRi6KvFPG9cRi/SfADNkDm7bguJ9Exnk8EiqoSrVxVPL8Wv1VnGSeeR\n";
  // The file text above is 113 bytes long: 56 for the comment line and 57 for the key line, line
  // ends included. Base64 turns that into 38 groups of four characters, hence 152.
  ASSERT_EQ(kDefaultUpdatePublicKey.size(), 152u);
  // The last form has blanks in front and a line end behind, which the parser has to ignore.
  for (const std::string& form :
       {std::string(kDefaultUpdatePublicKey), file_text,
        std::string("RWRi6KvFPG9cRi/SfADNkDm7bguJ9Exnk8EiqoSrVxVPL8Wv1VnGSeeR"),
        "  " + std::string(kDefaultUpdatePublicKey) + "\n"}) {
    auto key = parse_minisign_public_key(form);
    ASSERT_TRUE(key) << form << ": " << key.error();
    // Each form must give the id that the comment line of the file text names.
    EXPECT_EQ(minisign_key_id_text(key->key_id), "465C6F3CC5ABE862");
  }
  // "RWRi6KvF" is the start of the right key, cut off after eight characters, so a correct
  // beginning is not enough.
  for (const char* bad : {"", "not base64!", "RWRi6KvF",
                          // a signature line is not a key
                          "RUSsDokmjmrLcchR6hrYAPY8bezN11j9qQy1H8550u1wUU+u+k3FHl9hD+6NnNwx8/"
                          "G+7utUnnjMOKHTftISGeAumOXouAjWXQ4="}) {
    EXPECT_FALSE(parse_minisign_public_key(bad).has_value()) << bad;
  }
}

// ---- archive ------------------------------------------------------------------------------

class UpdateArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // A real program of the computer running the test, so its ELF header names the right
    // processor. The size check also notices a failed read and makes sure there is a whole header
    // to patch later.
    program_ = read_file("/bin/echo");
    ASSERT_GT(program_.size(), 1000u);
  }
  std::string gzip(const std::string& bytes) {
    const auto plain = config_.root() / "plain";
    // The temporary stream is closed at the end of this statement, so all bytes are in the file
    // before gzip starts.
    std::ofstream(plain, std::ios::binary) << bytes;
    // gzip replaces "plain" with "plain.gz". The -f lets a second call in the same test overwrite
    // the result of the first.
    EXPECT_EQ(testing::run_command({"gzip", "-9", "-f", plain.string()}), 0);
    return read_file(config_.root() / "plain.gz");
  }

  testing::TempConfig config_;
  std::string program_;
};

TEST_F(UpdateArchive, UnpacksGzipOrTakesThePlainProgram) {
  for (const std::string& archive : {gzip(program_), program_}) {
    // The limit is 1 MiB of unpacked data, which the program has to fit into.
    auto unpacked = unpack_update_archive(archive, 1 << 20);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(*unpacked, program_);
  }
}

TEST_F(UpdateArchive, RefusesWhatIsNotAProgramForThisComputer) {
  std::string other_processor = program_;
  const std::uint16_t machine = EM_RISCV;
  // Only the two bytes of e_machine change. The rest is still a proper ELF file, so the refusal
  // can only come from the processor check.
  std::memcpy(other_processor.data() + offsetof(Elf64_Ehdr, e_machine), &machine, 2);
  const std::string packed = gzip(program_);
  struct Case {
    std::string archive;
    std::uint64_t limit;
    const char* error_part;
  };
  // The script is refused both plain and gzipped, so the content is checked after unpacking as
  // well. The bytes 1f 8b open a gzip file, which sends the x's after them to the unpacker instead
  // of the executable check. The last limit is one byte too small for the unpacked program.
  const Case cases[] = {
      {"#!/bin/sh\necho hi\n", 1 << 20, "does not hold an executable"},
      {gzip("#!/bin/sh\necho hi\n"), 1 << 20, "does not hold an executable"},
      {other_processor, 1 << 20, "another processor"},
      {packed.substr(0, packed.size() / 2), 1 << 20, "cut short"},
      {std::string("\x1f\x8b") + std::string(200, 'x'), 1 << 20, "not a valid gzip"},
      {packed, program_.size() - 1, "unpacks to more than"},
  };
  for (const auto& c : cases) {
    auto unpacked = unpack_update_archive(c.archive, c.limit);
    ASSERT_FALSE(unpacked.has_value()) << c.error_part;
    EXPECT_NE(unpacked.error().find(c.error_part), std::string::npos) << unpacked.error();
  }
}

}  // namespace
}  // namespace ostrel
