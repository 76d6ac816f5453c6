#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "clip/blob_ids.hpp"
#include "clip/download_target.hpp"
#include "clip/pasteboard_access.hpp"
#include "core/unique_fd.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

TEST(BlobIds, AreThirtyTwoLowerHexDigitsAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_blob_id();
    EXPECT_TRUE(is_blob_id(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(BlobIds, OnlyTheExactFormIsAnIdentifier) {
  struct Case {
    std::string text;
    bool id;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", true},  {"0123456789ABCDEF0123456789abcdef", false},
      {"0123456789abcdef0123456789abcde", false},  {"0123456789abcdef0123456789abcdef0", false},
      {"../../etc/passwd0123456789abcdef", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_blob_id(c.text), c.id) << c.text;
}

TEST(CleanOfferName, KeepsAPlainFileNameInsideItsFolder) {
  struct Case {
    std::string offered;
    std::string cleaned;
  };
  const Case cases[] = {
      {"../../docs/report.pdf", "report.pdf"},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
      {"a:b*c?.txt", "abc.txt"},
      {"a\"<b>|c.txt", "abc.txt"},
      {"  .hidden ", "hidden"},
      {"...", "file"},
      {"..", "file"},
      {"dir/", "file"},
      {"", "file"},
      {std::string("a\x01\x1f\x7f"
                   "b\ttab\n.txt"),
       "abtab.txt"},
      {"caf\xc3\xa9\xc2\x85.txt", "caf\xc3\xa9.txt"},  // U+0085 is a control character
      {std::string(200, 'x'), std::string(120, 'x')},
      {std::string(300, 'y') + ".txt", std::string(120, 'y')},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_offer_name(c.offered), c.cleaned) << c.offered;

  // 120 characters, not bytes: each of these takes two bytes.
  std::string accented;
  for (int i = 0; i < 200; ++i)
    accented += "\xc3\xa9";
  EXPECT_EQ(clean_offer_name(accented), accented.substr(0, 240));
}

TEST(DownloadTarget, NumbersTakenNamesBeforeTheirExtension) {
  struct Case {
    std::string name;
    int number;
    std::string numbered;
  };
  const Case cases[] = {
      {"photo.jpg", 1, "photo.jpg"},
      {"photo.jpg", 2, "photo (2).jpg"},
      {"photo.jpg", 3, "photo (3).jpg"},
      {"README", 2, "README (2)"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbered_name(c.name, c.number), c.numbered) << c.name;
  EXPECT_EQ(staging_path("/d/photo.jpg"), "/d/photo.jpg.part");
  EXPECT_EQ(staging_path("/d/notes"), "/d/notes.part");
}

TEST(DownloadTarget, SkipsNamesTakenByFilesFoldersOrStagingFiles) {
  testing::TempConfig temp;
  const auto folder = temp.root() / "Ostrel";
  std::filesystem::create_directories(folder / "photo (2).jpg");  // a folder counts too
  std::ofstream(folder / "photo.jpg") << "x";
  std::ofstream(folder / "photo (3).jpg.part") << "half";
  EXPECT_EQ(free_target(folder, "photo.jpg"), folder / "photo (4).jpg");
  EXPECT_EQ(free_target(folder, "new.txt"), folder / "new.txt");
}

// A program killed mid-upload leaves its staging file, which took the name from every later
// upload; at the next start only the program's own staging files go, never a user's file.
TEST(DownloadTarget, StaleStagingFilesOfThisProgramAreRemovedAndTheirNamesFreed) {
  testing::TempConfig temp;
  const auto folder = temp.root() / "Ostrel";
  const auto elsewhere = temp.root() / "elsewhere";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(elsewhere);
  const auto staged = [](const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    ASSERT_TRUE(fd.valid()) << path;
    ASSERT_EQ(::write(fd.get(), "half", 4), 4);
    mark_own_staging(fd.get());
  };
  staged(folder / "report.pdf.part");
  staged(folder / "notes.part");
  // A user's files that only end like staging files, a finished upload that once was one,
  // and a link to a staging file outside the folder.
  std::ofstream(folder / "movie.mkv.part") << "a browser's download";
  std::ofstream(folder / "archive.part") << "saved by hand";
  staged(folder / "done.txt.part");
  {
    UniqueFd fd(::open((folder / "done.txt.part").c_str(), O_WRONLY | O_CLOEXEC));
    unmark_own_staging(fd.get());
  }
  std::filesystem::rename(folder / "done.txt.part", folder / "done.txt");
  staged(elsewhere / "outside.part");
  std::filesystem::create_symlink(elsewhere / "outside.part", folder / "link.part");
  ASSERT_EQ(free_target(folder, "report.pdf"), folder / "report (2).pdf");

  EXPECT_EQ(remove_stale_staging(folder), 2u);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"movie.mkv.part", "archive.part", "done.txt", "link.part"}));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "outside.part"));
  EXPECT_EQ(free_target(folder, "report.pdf"), folder / "report.pdf");
  EXPECT_EQ(remove_stale_staging(temp.root() / "missing"), 0u);
}

TEST(MimeForPath, ByExtensionIgnoringAsciiCase) {
  struct Case {
    std::string path;
    std::string mime;
  };
  const Case cases[] = {
      {"/a/PHOTO.JPG", "image/jpeg"},
      {"/a/b.jpeg", "image/jpeg"},
      {"/a/b.png", "image/png"},
      {"/a/b.Gif", "image/gif"},
      {"/a/b.webp", "image/webp"},
      {"/a/b.heic", "image/heic"},
      {"/a/b.pdf", "application/pdf"},
      {"/a/notes.md", "text/plain"},
      {"/a/b.csv", "text/plain"},
      {"/a/b.log", "text/plain"},
      {"/a/b.json", "application/json"},
      {"/a/b.zip", "application/zip"},
      {"/a/b.mp3", "audio/mpeg"},
      {"/a/b.wav", "audio/wav"},
      {"/a/b.m4a", "audio/mp4"},
      {"/a/b.mp4", "video/mp4"},
      {"/a/b.mov", "video/quicktime"},
      {"/a/archive.tar.gz", "application/octet-stream"},
      {"/a/Makefile", "application/octet-stream"},
      {"/a.png/noext", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

}  // namespace
}  // namespace ostrel
