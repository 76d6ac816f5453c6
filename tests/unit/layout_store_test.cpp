/*
 * Exercises how a button layout is normalised, loaded and saved, using a real configuration
 * directory and a recording app. The normalising tests feed JSON text straight to normalize_layout
 * and compare whole subtrees. The store tests go through layout.json: load_layout returns a
 * normalised document or an error, current_layout turns an error into the default, and save_layout
 * is a coroutine that writes layout.json.tmp and renames it over the target. Several tests run in
 * stages on one directory, so each stage must clear what the stage before it left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/layout_store.hpp"
#include "support/file_size_cap.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

// GoogleTest builds a new fixture for each test, so no layout.json carries over from one test to
// the next. The app is declared after the configuration and is therefore destroyed before it.
class LayoutStore : public ::testing::Test {
 protected:
  testing::TempConfig config;
  testing::RecordingApp app;
};

TEST_F(LayoutStore, MissingFileLoadsTheNormalisedDefaultAndWritesNothing) {
  auto loaded = load_layout(app);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const Json& layout = *loaded;
  // The size checks are fatal because the lines after them index into the array; carrying on with
  // an empty one would read an element that is not there.
  ASSERT_EQ(layout["boards"].size(), 1u);
  const Json& board = layout["boards"][0];
  EXPECT_EQ(board["id"], "board_1");
  EXPECT_EQ(board["name"], "Board 1");
  EXPECT_EQ(board["rows"], 3);
  EXPECT_EQ(board["cols"], 4);
  EXPECT_TRUE(board["theme"].is_null());
  EXPECT_TRUE(board["accentColor"].is_null());
  ASSERT_EQ(board["pages"].size(), 1u);
  EXPECT_EQ(board["pages"][0]["id"], "page_1");
  ASSERT_EQ(board["pages"][0]["buttons"].size(), 9u);
  EXPECT_EQ(board["pages"][0]["buttons"][2]["label"], "Chụp hình");
  // The key Linux desktops take a screenshot on; most applications save as on Ctrl+Shift+S.
  EXPECT_EQ(board["pages"][0]["buttons"][2]["shortcutValue"], "Print");
  EXPECT_EQ(board["pages"][0]["buttons"][8]["shortcutValue"], "Meta+L");
  // From here on the top level is checked as a mirror of the active board: its grid size, theme,
  // accent colour and pages are repeated there, and "buttons" repeats those of its first page.
  EXPECT_EQ(layout["activeBoardId"], "board_1");
  EXPECT_EQ(layout["rows"], 3);
  EXPECT_EQ(layout["cols"], 4);
  EXPECT_TRUE(layout["theme"].is_null());
  EXPECT_TRUE(layout["accentColor"].is_null());
  EXPECT_EQ(layout["pages"], board["pages"]);
  EXPECT_EQ(layout["buttons"], board["pages"][0]["buttons"]);
  // Loading must not create the file; a layout reaches the disk only through a save.
  EXPECT_FALSE(config.exists("layout.json"));
}

// The built-in default is in the older single-board form, without "boards" or "activeBoardId".
// Code that takes it directly, as current_layout does after a failed load, gets no boards until it
// has been normalised.
TEST_F(LayoutStore, DefaultLayoutHasExactlyItsKeys) {
  const Json layout = default_layout();
  std::vector<std::string> keys;
  for (const auto& [key, value] : layout.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"buttons", "cols", "pages", "rows"}));
  EXPECT_EQ(layout["buttons"][4], parse(R"({"id":"btn_5","label":"Play/Pause","icon":"lucide:play",
                      "backgroundColor":"#059669","buttonKind":"action","actionType":"media",
                      "mediaAction":"play_pause"})"));
}

TEST(NormalizeLayout, MigratesOlderSingleBoardDocuments) {
  // The document gives rows but no cols, so the new board takes 2 from it and falls back to 3 for
  // the other. That fallback is not the 4 columns of the built-in default, which states its own.
  const Json migrated =
      normalize_layout(parse(R"({"rows":2,"buttons":[{"id":"b1"},{"id":"b2"}]})"));
  const Json pages = parse(R"([{"id":"page_1","buttons":[{"id":"b1"},{"id":"b2"}]}])");
  EXPECT_EQ(migrated["boards"], Json::array({{{"id", "board_1"},
                                              {"name", "Board 1"},
                                              {"rows", 2},
                                              {"cols", 3},
                                              {"pages", pages},
                                              {"theme", nullptr},
                                              {"accentColor", nullptr}}}));
  EXPECT_EQ(migrated["activeBoardId"], "board_1");
  EXPECT_EQ(migrated["rows"], 2);
  EXPECT_EQ(migrated["cols"], 3);
  EXPECT_EQ(migrated["pages"], pages);
  EXPECT_EQ(migrated["buttons"], pages[0]["buttons"]);
}

TEST(NormalizeLayout, OlderGridSizesThatAreNotNonNegativeIntegersBecomeThree) {
  // One value for each way to miss: a fraction, a negative number, a number inside a string, null
  // and a boolean. The text "2.5", for example, becomes the document {"rows":2.5} and yields 3
  // rows, not 2.
  for (const char* rows : {"2.5", "-1", "\"4\"", "null", "true"}) {
    const Json document = parse((std::string(R"({"rows":)") + rows + "}").c_str());
    EXPECT_EQ(normalize_layout(document)["boards"][0]["rows"], 3) << rows;
  }
  // A valid integer is taken as it stands: 12 columns are neither replaced by the fallback nor cut
  // down.
  EXPECT_EQ(normalize_layout(parse(R"({"rows":0,"cols":12})"))["boards"][0]["cols"], 12);
}

TEST(NormalizeLayout, ChoosesTheActiveBoard) {
  struct Case {
    const char* document;
    const char* active_id;
    const char* mirrored_name;
  };
  // In order: the id matches a board; it matches none, so the first board is used; it is not a
  // string, with the same result; the first board's own id is the number 5, so the active id
  // becomes "board_1" while that board is still the one mirrored; and an empty list gets a new
  // board, which ignores the top-level name.
  const Case cases[] = {
      {R"({"boards":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"activeBoardId":"b"})", "b", "B"},
      {R"({"boards":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"activeBoardId":"zz"})", "a",
       "A"},
      {R"({"boards":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"activeBoardId":7})", "a", "A"},
      {R"({"boards":[{"id":5,"name":"N"},{"id":"b","name":"B"}]})", "board_1", "N"},
      {R"({"boards":[],"name":"top"})", "board_1", "Board 1"},
  };
  for (const auto& c : cases) {
    const Json layout = normalize_layout(parse(c.document));
    EXPECT_EQ(layout["activeBoardId"], c.active_id) << c.document;
    // The mirrors come from the active board; its name shows which one that was.
    const auto& boards = layout["boards"];
    // The lookup goes by name because the active id need not occur in the list: in the fourth case
    // it is "board_1" while the board itself carries the number 5.
    auto active = std::find_if(boards.begin(), boards.end(), [&](const Json& b) {
      return b.value("name", "") == c.mirrored_name;
    });
    ASSERT_NE(active, boards.end()) << c.document;
    EXPECT_EQ(layout["pages"], (*active)["pages"]) << c.document;
  }
}

TEST(NormalizeLayout, MirrorsTheActiveBoardAndKeepsUnknownKeysEverywhere) {
  // The active board is deliberately the second one, so mirroring the first by mistake would show
  // up as wrong rows, pages and buttons. The others lack pages, or are not objects at all.
  const Json document = parse(R"({
    "zTop": {"keep": [1, 2.5]},
    "activeBoardId": "b2",
    "boards": [
      {"id": "b1", "name": "One", "pages": [{"id": "p", "buttons": []}]},
      {"id": "b2", "name": "Two", "rows": 5, "cols": 6, "theme": {"dark": true},
       "accentColor": "#aabbcc", "icon": "mdi:star",
       "pages": [{"id": "p1", "title": "First", "buttons": [{"id": "x", "w": 2, "extra": null}]},
                 {"id": "p2", "buttons": [{"id": "y"}]}]},
      {"id": "b3", "buttons": [{"id": "legacy"}]},
      null
    ]})");
  const Json layout = normalize_layout(document);
  EXPECT_EQ(layout["zTop"], document["zTop"]);
  EXPECT_EQ(layout["rows"], 5);
  EXPECT_EQ(layout["cols"], 6);
  EXPECT_EQ(layout["theme"], document["boards"][1]["theme"]);
  EXPECT_EQ(layout["accentColor"], "#aabbcc");
  EXPECT_EQ(layout["pages"], document["boards"][1]["pages"]);
  EXPECT_EQ(layout["buttons"], document["boards"][1]["pages"][0]["buttons"]);
  // Comparing the whole board shows that normalising neither drops nor adds a key here. Boards
  // already in the list do not get the missing rows, cols or theme filled in either, as the next
  // two checks show; only a board made from an older document gets the full set.
  EXPECT_EQ(layout["boards"][1], document["boards"][1]);  // icon, title, w, extra kept
  // A board with buttons but no pages gets one page and keeps its own buttons key.
  EXPECT_EQ(layout["boards"][2], parse(R"({"id":"b3","buttons":[{"id":"legacy"}],
      "pages":[{"id":"page_1","buttons":[{"id":"legacy"}]}]})"));
  // A null board becomes an object holding only pages.
  EXPECT_EQ(layout["boards"][3], parse(R"({"pages":[{"id":"page_1","buttons":[]}]})"));
}

// A saved layout is normalised again when it is loaded, with the mirrors from the first pass now
// part of the input. If a second pass changed anything, documents would drift with each load and
// save.
TEST(NormalizeLayout, IsIdempotent) {
  // Besides older and newer layouts, the list has documents that are not objects and a board that
  // is a plain number, so the repaired results must be stable too.
  const char* documents[] = {
      "{}",
      "null",
      "[1,2]",
      R"({"rows":2,"buttons":[{"id":"b1"}]})",
      R"({"boards":[{"id":"a","pages":[]},{"id":"b","rows":"x"}],"activeBoardId":"b"})",
      R"({"boards":[7,{"id":"b"}]})",
  };
  for (const char* text : documents) {
    const Json once = normalize_layout(parse(text));
    EXPECT_EQ(normalize_layout(once), once) << text;
  }
  // The first pass takes the default through the migration from the single-board form, the second
  // through the path for documents that already have boards.
  const Json normal = normalize_layout(default_layout());
  EXPECT_EQ(normalize_layout(normal), normal);
}

TEST_F(LayoutStore, SavedFileHasTheExactWrittenForm) {
  // The keys are out of order on purpose and must come out sorted as a, aa, ab, b, c, d. The
  // values cover what a writer could alter: 3.0 must not become 3, 1e300 must keep its exponent,
  // accented text stays as UTF-8, and the string holds a quote, a backslash, a newline and a
  // control character.
  const Json layout = parse(R"({"b":[],"a":{},"ab":3.0,"aa":[1,{"z":"Khóa máy","y":-2}],
                                 "c":1e300,"d":"q\"\\\n\u0001"})");
  ASSERT_TRUE(block_on(save_layout(app, layout)).has_value());
  // The form is two spaces per level, empty containers on one line and no newline at the end. The
  // document is written as given: none of the keys that normalising would add appear.
  EXPECT_EQ(config.read("layout.json"),
            "{\n"
            "  \"a\": {},\n"
            "  \"aa\": [\n"
            "    1,\n"
            "    {\n"
            "      \"y\": -2,\n"
            "      \"z\": \"Khóa máy\"\n"
            "    }\n"
            "  ],\n"
            "  \"ab\": 3.0,\n"
            "  \"b\": [],\n"
            "  \"c\": 1e300,\n"
            "  \"d\": \"q\\\"\\\\\\n\\u0001\"\n"
            "}");
  EXPECT_FALSE(config.exists("layout.json.tmp"));
  // The file reads back as the same document, normalised.
  EXPECT_EQ(*load_layout(app), normalize_layout(layout));
}

TEST_F(LayoutStore, ConcurrentSavesBothSucceedAndTheFileIsComplete) {
  // Both documents are normalised beforehand, because loading normalises and the result is
  // compared with them directly. Their sizes differ widely, so a short write over a long one, or
  // two mixed writes, would leave text that equals neither.
  Json first = normalize_layout(default_layout());
  first["filler"] = std::string(200000, 'a');
  Json second = normalize_layout(default_layout());
  second["filler"] = std::string(100, 'b');
  for (int round = 0; round < 10; ++round) {
    // Both saves are started before either is waited for, so they can overlap on the runtime's
    // workers. Both futures are collected before the load, which therefore never runs beside a
    // save.
    auto a =
        asio::co_spawn(Runtime::instance().executor(), save_layout(app, first), asio::use_future);
    auto b =
        asio::co_spawn(Runtime::instance().executor(), save_layout(app, second), asio::use_future);
    EXPECT_TRUE(a.get().has_value());
    EXPECT_TRUE(b.get().has_value());
    auto stored = load_layout(app);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // Either save may finish last, so both outcomes are right; only a mixture is wrong.
    EXPECT_TRUE(*stored == first || *stored == second);
  }
}

TEST_F(LayoutStore, UnreadableFileFallsBackToTheDefaultNotNormalised) {
  // Three ways to be unreadable: broken syntax, bytes that are not UTF-8, and a complete value
  // followed by more text.
  for (const char* content : {"{not json", "\xff\xfe{}", "{} trailing"}) {
    config.write("layout.json", content);
    EXPECT_FALSE(load_layout(app).has_value()) << content;
    // After a failed load the caller gets the plain default without boards, unlike a missing file,
    // for which load_layout returns the default normalised.
    EXPECT_EQ(current_layout(app), default_layout()) << content;
  }
}

// Files named "layout.unreadable-*.json" beside layout.json, with their content.
std::vector<std::string> copies_aside(const std::filesystem::path& dir) {
  // Directory order is unspecified, so the result can be compared directly with a list only while
  // at most one copy is expected.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("layout.unreadable-") && name.ends_with(".json")) {
      std::ifstream in(entry.path(), std::ios::binary);
      found.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return found;
}

TEST_F(LayoutStore, SavingOverAnUnreadableFileKeepsItsBytesAside) {
  const Json saved = normalize_layout(parse(R"({"boards": [{"id": "b", "name": "Mine"}]})"));
  for (const std::string& content :
       {std::string("{\"boards\": [ {\"id\": \"b\""), std::string("\xff\xfe{}")}) {
    // The directory is emptied for each content, otherwise the copy kept in the first round would
    // be counted in the second.
    std::filesystem::remove_all(config.config_dir());
    std::filesystem::create_directories(config.config_dir());
    config.write("layout.json", content);
    ASSERT_TRUE(block_on(save_layout(app, saved)).has_value());
    EXPECT_EQ(copies_aside(config.config_dir()), std::vector<std::string>{content});
    EXPECT_EQ(Json::parse(config.read("layout.json")), saved);
    // The file reads now: later saves keep no further copies.
    ASSERT_TRUE(block_on(save_layout(app, saved)).has_value());
    EXPECT_EQ(copies_aside(config.config_dir()).size(), 1u);
  }
}

// Saves skip reading a file that was read or written whole since; one that another program
// changed meanwhile is looked at again, and kept aside when it no longer reads.
TEST_F(LayoutStore, AFileBrokenByAnotherProgramAfterAReadOrASaveIsStillKeptAside) {
  const Json saved = normalize_layout(parse(R"({"boards": [{"id": "b", "name": "Mine"}]})"));
  const std::string broken = "{\"boards\": [";
  // The file is known to be good either from the save alone or from a load after it. Both routes
  // must notice the broken content written next.
  for (bool read_first : {false, true}) {
    std::filesystem::remove_all(config.config_dir());
    std::filesystem::create_directories(config.config_dir());
    ASSERT_TRUE(block_on(save_layout(app, saved)).has_value());
    if (read_first)
      ASSERT_TRUE(load_layout(app).has_value());
    config.write("layout.json", broken);
    ASSERT_TRUE(block_on(save_layout(app, saved)).has_value());
    EXPECT_EQ(copies_aside(config.config_dir()), std::vector<std::string>{broken}) << read_first;
    EXPECT_EQ(Json::parse(config.read("layout.json")), saved);
  }
}

// Loads reuse what the last read gave only while the file is that same file: another
// program's change is seen whether it replaces the file, rewrites it in place with the same
// size (its times move) or breaks it.
TEST_F(LayoutStore, LoadsSeeEveryChangeAnotherProgramMakes) {
  // A failed load is turned into a name, so every step below can compare one string.
  auto name_loaded = [&]() -> std::string {
    auto layout = load_layout(app);
    return layout ? (*layout)["boards"][0]["name"].get<std::string>() : "unreadable";
  };
  auto file = config.config_dir() / "layout.json";
  config.write("layout.json", R"({"boards": [{"id": "b", "name": "One"}]})");
  ASSERT_EQ(name_loaded(), "One");
  // The repeated load covers the unchanged file, where the earlier result may be reused and must
  // still be right.
  ASSERT_EQ(name_loaded(), "One");

  // The temporary stream closes at the end of the statement, so the text is complete before the
  // rename. The new content is exactly as long as the old, so the size alone cannot reveal the
  // replacement.
  std::ofstream(config.config_dir() / "staged.json")
      << R"({"boards": [{"id": "b", "name": "Two"}]})";
  std::filesystem::rename(config.config_dir() / "staged.json", file);
  EXPECT_EQ(name_loaded(), "Two");

  // The time is taken before the rewrite and then set one second later. Without that, two writes
  // close together could carry the same time on a coarse clock, and "Six" has the same length as
  // "Two".
  const auto before = std::filesystem::last_write_time(file);
  config.write("layout.json", R"({"boards": [{"id": "b", "name": "Six"}]})");
  std::filesystem::last_write_time(file, before + std::chrono::seconds(1));
  EXPECT_EQ(name_loaded(), "Six");

  config.write("layout.json", "{\"boards\": [");
  EXPECT_EQ(name_loaded(), "unreadable");
}

// The obstacles follow the order of a save: create the directory, write the staging file, rename
// it. Each one is removed before the next is set up, since an earlier failure would hide the later
// step.
TEST_F(LayoutStore, SaveFailuresNameTheFailingStep) {
  // The configuration directory's place is taken by a file.
  std::filesystem::create_directories(config.config_dir().parent_path());
  { std::ofstream(config.config_dir()) << "x"; }
  auto blocked = block_on(save_layout(app, default_layout()));
  ASSERT_FALSE(blocked.has_value());
  // Only the start of the message is compared; the system's reason after it is left open.
  EXPECT_EQ(blocked.error().rfind("Failed creating directory: ", 0), 0u) << blocked.error();
  std::filesystem::remove(config.config_dir());

  // The staging file's place is taken by a directory.
  std::filesystem::create_directories(config.file("layout.json.tmp"));
  // Opening a directory for writing fails with EISDIR, which is 21 on Linux, so here the whole
  // message can be compared.
  auto staging = block_on(save_layout(app, default_layout()));
  ASSERT_FALSE(staging.has_value());
  EXPECT_EQ(staging.error(), "Failed staging layout file: Is a directory (os error 21)");
  std::filesystem::remove(config.file("layout.json.tmp"));

  // The disk runs full while the staging file is written: the saved layout stays as it was
  // and no partial staging file is left beside it.
  ASSERT_TRUE(block_on(save_layout(app, default_layout())).has_value());
  const std::string saved = config.read("layout.json");
  {
    // Half the size of the good file lets the write begin and then fail partway with EFBIG, 27.
    // The cap is destroyed at the end of this block, before the next stage sets up its files.
    const testing::FileSizeCap cap(saved.size() / 2);
    auto full = block_on(save_layout(app, default_layout()));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "Failed staging layout file: File too large (os error 27)");
  }
  EXPECT_FALSE(std::filesystem::exists(config.file("layout.json.tmp")));
  EXPECT_EQ(config.read("layout.json"), saved);
  // The good file has to go first, because a directory is about to take its name.
  std::filesystem::remove(config.file("layout.json"));

  // The target is a non-empty directory: the rename fails, the old content stays, and so does
  // no staging file.
  std::filesystem::create_directories(config.file("layout.json") / "inside");
  auto commit = block_on(save_layout(app, default_layout()));
  ASSERT_FALSE(commit.has_value());
  EXPECT_EQ(commit.error().rfind("Failed committing layout file: ", 0), 0u) << commit.error();
  EXPECT_TRUE(std::filesystem::is_directory(config.file("layout.json") / "inside"));
  EXPECT_FALSE(std::filesystem::exists(config.file("layout.json.tmp")));
}

}  // namespace
}  // namespace ostrel
