/*
 * Follows a button sound from the name rules and the base64 decoder, through playing a file, to a
 * whole upload. The first tests run the plain functions over tables of inputs. The PlaySound
 * fixture then starts both platform players against fake programs and compares the arguments they
 * were given. The SoundUpload fixture sends a JSON payload to handle_sound_upload and reads back
 * four results: files in the sounds folder, messages at the hub probe, events in the recording app
 * and calls to the fake player. Uploads count only for button ids in the saved layout, so those
 * tests call save_buttons first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "actions/button_sounds.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "platform/linux/linux_programs.hpp"
#include "platform/macos/mac_programs.hpp"
#include "support/fake_programs.hpp"
#include "support/file_size_cap.hpp"
#include "support/hub_probe.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using testing::Call;
using testing::FakePrograms;

// Puts success and every error text into one string, so a table needs a single result column.
// error() is read only when the status is a failure.
std::string result_text(const Status& status) {
  return status ? "ok" : status.error();
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plain encoder for the tests' own data.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Each step turns up to three bytes into exactly four characters.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the other
    // bits of the group.
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size())
      group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    // A missing second or third byte becomes '='. "Ma" gives the group 0x4D6100, whose first three
    // six-bit parts are 19, 22 and 4, so the text is "TWE=".
    text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return text;
}

TEST(SoundNames, ExtensionsOfTheLastPathComponent) {
  struct Case {
    std::string name;
    std::string extension;
  };
  // Trailing slashes are dropped before the last component is taken, and dots in folder names do
  // not count. A dot that opens the name starts no extension, so ".wav" has none, while "..mp3"
  // has its last dot at the second place and gives "mp3".
  const Case cases[] = {
      {"Song.MP3", "mp3"},
      {"alert.wav", "wav"},
      {"a.b.flac", "flac"},
      {"dir.x/clip.Ogg", "ogg"},
      {"clip.m4a/", "m4a"},
      {"..mp3", "mp3"},
      {".wav", ""},
      {"alert", ""},
      {"..", ""},
      {".", ""},
      {"dir.wav/", "wav"},
      {"dir.wav/noext", ""},
      {"", ""},
      {"trailing.", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
  // The check knows lower case only, which is enough because file_extension has already lowered
  // its result. "WAV" is therefore refused here although "Song.MP3" passes above.
  for (const char* allowed : {"wav", "mp3", "m4a", "aac", "wma", "ogg", "flac"})
    EXPECT_TRUE(is_allowed_sound_extension(allowed)) << allowed;
  for (const char* refused : {"", "txt", "WAV", "opus", "mp4"})
    EXPECT_FALSE(is_allowed_sound_extension(refused)) << refused;
}

TEST(SoundNames, ButtonIdsKeepSafeCharactersUpToSixtyFour) {
  const std::string eighty(80, 'b');
  struct Case {
    std::string id;
    std::string clean;
  };
  // The limit of 64 applies to the characters that are kept: a leading "!" does not use up a
  // place. Both bytes of the two-byte character go, and so do dots and slashes, so an id cannot
  // name another folder.
  const Case cases[] = {
      {"btn 3!", "btn3"},
      {"btn_3", "btn_3"},
      {"a-B_9", "a-B_9"},
      {"../../etc/passwd", "etcpasswd"},
      {"b\xC3\xA9t", "bt"},
      {"!!!", ""},
      {"", ""},
      {eighty, eighty.substr(0, 64)},
      {"!" + eighty, eighty.substr(0, 64)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_button_id(c.id), c.clean) << c.id;
  // The id, a dash, the number and the extension form the pattern that is_earlier_upload must
  // recognise later.
  EXPECT_EQ(stored_sound_name("btn_3", 1700000000123, "mp3"), "btn_3-1700000000123.mp3");
}

TEST(SoundNames, EarlierUploadsAreTheIdADashAndDigits) {
  struct Case {
    std::string name;
    bool earlier;
  };
  // The digits must start right after the id and its dash, number at least one, and run up to the
  // first dot or the end. That is why "btn_3-1.tar.gz" matches, "btn_3-17000x.mp3" does not, and
  // "btn_30" is not mistaken for "btn_3".
  const Case cases[] = {
      {"btn_3-17000.mp3", true},   {"btn_3-17000.wav", true},   {"btn_3-17000", true},
      {"btn_3-1.tar.gz", true},    {"btn_3-old.mp3", false},    {"btn_3.mp3", false},
      {"btn_3-17000x.mp3", false}, {"btn_3-.mp3", false},       {"btn_30-17000.mp3", false},
      {"btn_4-17000.mp3", false},  {"xbtn_3-17000.mp3", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_earlier_upload(c.name, "btn_3"), c.earlier) << c.name;
}

TEST(SoundUploadData, DecodesOnlyCanonicalStandardBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Each byte string has one accepted spelling. In "TQ==" the Q is 16 (010000) and its last four
  // bits, which belong to no byte, are zero; in "TR==" the R is 17 (010001), so a stray bit is
  // left and the text is refused.
  const std::vector<Case> cases = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAEC", std::string("\x00\x01\x02", 3)},
      {"TWE", std::nullopt},  // padding left out
      {"TQ", std::nullopt},
      {"TQ=", std::nullopt},
      {"TR==", std::nullopt},  // bits left over after the last byte
      {"TWF=", std::nullopt},
      {"TW\nFu", std::nullopt},  // no white space anywhere
      {"TWFu ", std::nullopt},
      {"TQ==TWFu", std::nullopt},  // padding only at the very end
      {"T===", std::nullopt},
      {"TW=u", std::nullopt},
      {"-_-_", std::nullopt},  // the URL-safe alphabet is another encoding
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  // Covers zero and the values above 127. The 256 bytes are 85 full groups and one byte over, so
  // the padded ending is exercised as well.
  std::string every_byte;
  for (int i = 0; i < 256; ++i)
    every_byte.push_back(static_cast<char>(i));
  EXPECT_EQ(decode_base64(base64(every_byte)), every_byte);
}

class PlaySound : public ::testing::Test {
 protected:
  // Members are built before this body runs, so files_ can already be used. The names bring a
  // blank, an upper-case extension and a directory that passes the type check but is no file.
  PlaySound() {
    std::ofstream(dir() / "a b.wav") << "RIFF";
    std::ofstream(dir() / "Song.MP3") << "ID3";
    std::filesystem::create_directories(dir() / "folder.wav");
  }
  std::filesystem::path dir() const { return files_.root(); }

  testing::TempConfig files_;
};

TEST_F(PlaySound, ChecksTheTypeThenTheFileThenStartsThePlayer) {
  const std::string wav = (dir() / "a b.wav").string();
  const std::string mp3 = (dir() / "Song.MP3").string();
  struct Case {
    std::string file;
    std::string result;
    std::string played;  // empty: the player must not start
  };
  // Blanks and repeated quotes around the path are stripped before it is used. "missing.txt" fails
  // on its type although the file is absent too, which shows that the type is checked first.
  const std::vector<Case> cases = {
      {"  \"" + wav + "\"  ", "ok", wav},
      {"\"\"" + mp3 + "\"", "ok", mp3},
      {(dir() / "missing.txt").string(), "Unsupported sound file type", ""},
      {(dir() / "missing.wav").string(), "Sound file not found", ""},
      {(dir() / "folder.wav").string(), "Sound file not found", ""},
      {(dir() / "a b").string(), "Unsupported sound file type", ""},
      {"", "Unsupported sound file type", ""},
  };
  FakePrograms fakes;
  fakes.add("gst-play-1.0");
  fakes.add("afplay");
  GstSoundPlayer gst;
  AfplaySoundPlayer afplay;
  std::vector<Call> gst_calls, afplay_calls;
  // Both players run through the same table because the checks and error texts belong to
  // play_sound, whichever player it is given. Refused files add nothing to the expected calls.
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(play_sound(gst, c.file)), c.result) << c.file;
    EXPECT_EQ(result_text(play_sound(afplay, c.file)), c.result) << c.file;
    if (!c.played.empty()) {
      gst_calls.push_back({"--no-interactive", "--quiet", c.played});
      afplay_calls.push_back({c.played});
    }
  }
  // Sorting both sides keeps the test independent of the order in which the started players record
  // their calls.
  auto sorted = [](std::vector<Call> calls) {
    std::sort(calls.begin(), calls.end());
    return calls;
  };
  EXPECT_EQ(sorted(fakes.wait_for_calls("gst-play-1.0", gst_calls.size())), sorted(gst_calls));
  EXPECT_EQ(sorted(fakes.wait_for_calls("afplay", afplay_calls.size())), sorted(afplay_calls));
}

TEST_F(PlaySound, APathLikeAnOptionStaysAPath) {
  std::ofstream(dir() / "-v.wav") << "RIFF";
  // The relative name "-v.wav" resolves only from inside the test directory, so the current one is
  // remembered and changed.
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir());
  FakePrograms fakes;
  fakes.add("gst-play-1.0");
  fakes.add("afplay");
  GstSoundPlayer gst;
  AfplaySoundPlayer afplay;
  const Status by_gst = play_sound(gst, "-v.wav");
  const Status by_afplay = play_sound(afplay, "-v.wav");
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked.
  std::filesystem::current_path(saved);
  EXPECT_TRUE(by_gst);
  EXPECT_TRUE(by_afplay);
  // An argument beginning with a dash would be read as an option. One player gets the absolute
  // path and the other a "./" prefix, so neither argument starts with a dash.
  EXPECT_EQ(fakes.wait_for_calls("gst-play-1.0"),
            std::vector<Call>({{"--no-interactive", "--quiet", (dir() / "-v.wav").string()}}));
  EXPECT_EQ(fakes.wait_for_calls("afplay"), std::vector<Call>({{"./-v.wav"}}));
}

TEST_F(PlaySound, APlayerThatCannotStartIsReported) {
  // No program is added, so the start itself fails. The sound file exists and has an allowed type,
  // which means that the error is about the player.
  FakePrograms nothing;
  GstSoundPlayer gst;
  EXPECT_EQ(result_text(play_sound(gst, (dir() / "a b.wav").string())),
            "Could not play sound: No such file or directory (os error 2)");
}

// An upload handled with a private configuration directory, a stand-in player and a view of
// every device broadcast.
class SoundUpload : public ::testing::Test {
 protected:
  SoundUpload() { fakes_.add("gst-play-1.0"); }

  // block_on returns when the handler has finished, so files, toasts and events can be checked at
  // once. Player calls are recorded by another program, so the tests that expect one use
  // wait_for_calls.
  void upload(Json payload) { block_on(handle_sound_upload(app_, std::move(payload))); }
  // Saves a layout whose buttons have these ids: only they take uploads.
  void save_buttons(const std::vector<std::string>& ids) {
    Json buttons = Json::array();
    for (const auto& id : ids)
      buttons.push_back(Json{{"id", id}, {"actionType", "sound"}});
    // The buttons sit on the single page of a single board.
    Json layout{
        {"boards",
         Json::array({Json{{"id", "b"},
                           {"pages", Json::array({Json{{"id", "p"}, {"buttons", buttons}}})}}})}};
    // ASSERT_TRUE needs a void function and leaves only this helper when it fails, not the test
    // that called it.
    ASSERT_TRUE(block_on(save_layout(*app_, layout)));
  }
  static Json payload(const std::string& id, const std::string& name, const std::string& data) {
    return Json{{"buttonId", id}, {"name", name}, {"data", data}};
  }

  std::filesystem::path sounds() const { return config_.config_dir() / "sounds"; }
  // Gives the names of all entries, folders included. Before the first upload the sounds folder
  // may not exist, which counts as empty.
  std::set<std::string> stored() const {
    std::set<std::string> names;
    if (std::filesystem::exists(sounds())) {
      for (const auto& entry : std::filesystem::directory_iterator(sounds()))
        names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Messages are compared as whole text. The payload goes through to_compact_json, so its key
  // order and escaping follow the serializer, while the outer object is written out with "type"
  // first.
  static std::string toast(const std::string& id, const std::string& error) {
    Json payload{{"buttonId", id}, {"error", error}, {"kind", "error"}};
    return R"({"type":"toast","payload":)" + to_compact_json(payload) + "}";
  }

  // Members are built in this order and destroyed in reverse, so the private configuration
  // directory is there before the others and outlives them.
  testing::TempConfig config_;
  FakePrograms fakes_;
  testing::HubProbe hub_;
  std::shared_ptr<testing::RecordingApp> app_ = std::make_shared<testing::RecordingApp>();
};

TEST_F(SoundUpload, RefusalsReachEveryDeviceAsOneToastAndStoreNothing) {
  save_buttons({"btn_3"});
  const std::string wav = base64("RIFF....WAVE");
  struct Case {
    const char* what;
    Json payload;
    // The toast carries the id as it was sent, not the sanitised one, so the sending page can
    // match it. A missing id, or one that is not a text, becomes the empty string.
    std::string toast_id;
    std::string error;
  };
  // The limit of 8 MiB is 8388608 bytes, or 2796203 groups and 11184812 characters, so 11184813 is
  // one too many and is refused before decoding. One byte more than 8 MiB fills the same last
  // group and has the same text length, so only a check of the decoded size can catch it.
  const std::vector<Case> cases = {
      {"no button id", Json{{"name", "a.wav"}, {"data", wav}}, "", "Sound upload has no button id"},
      {"id of no allowed characters", payload("!! ?", "a.wav", wav), "!! ?",
       "Sound upload has no button id"},
      {"id not a text", Json{{"buttonId", 7}, {"name", "a.wav"}, {"data", wav}}, "",
       "Sound upload has no button id"},
      {"id checked before the type", payload("", "a.txt", "%%%"), "",
       "Sound upload has no button id"},
      {"no extension", payload("btn_3", "alert", wav), "btn_3", "Unsupported sound file type"},
      {"only a leading dot", payload("btn_3", ".wav", wav), "btn_3", "Unsupported sound file type"},
      {"no name", Json{{"buttonId", "btn_3"}, {"data", wav}}, "btn_3",
       "Unsupported sound file type"},
      {"one character too long", payload("btn_3", "a.wav", std::string(11'184'813, 'A')), "btn_3",
       "Sound file is too large (max 8 MB)"},
      {"too long beats bad base64", payload("btn_3", "a.wav", std::string(11'184'813, '%')),
       "btn_3", "Sound file is too large (max 8 MB)"},
      {"a byte past 8 MiB, in as many characters as 8 MiB",
       payload("btn_3", "a.wav", base64(std::string(8 * 1024 * 1024 + 1, 'Z'))), "btn_3",
       "Sound file is too large (max 8 MB)"},
      {"line break", payload("btn_3", "a.wav", "UklG\nRg=="), "btn_3",
       "Sound upload is not valid base64"},
      {"padding left out", payload("btn_3", "a.wav", "UklGRg"), "btn_3",
       "Sound upload is not valid base64"},
      {"empty data", payload("btn_3", "a.wav", ""), "btn_3", "Sound file is empty"},
      {"data not a text", Json{{"buttonId", "btn_3"}, {"name", "a.wav"}, {"data", 12}}, "btn_3",
       "Sound file is empty"},
      {"payload not an object", Json::array({"btn_3", "a.wav", wav}), "",
       "Sound upload has no button id"},
      {"no such button in the layout", payload("btn_99", "a.wav", wav), "btn_99",
       "native.soundButtonNotSaved|"},
      {"only the sanitised id is a button", payload("btn_3!", "a.wav", wav), "btn_3!",
       "native.soundButtonNotSaved|"},
  };
  for (const auto& c : cases) {
    upload(c.payload);
    // Each refusal must give exactly one message; taking it also clears the probe for the next
    // case.
    EXPECT_EQ(hub_.take(), std::vector<std::string>{toast(c.toast_id, c.error)}) << c.what;
  }
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(fakes_.calls("gst-play-1.0").empty());
}

TEST_F(SoundUpload, StoresTellsThePageAndPlaysTheNewFileOnce) {
  // The layout holds the raw id. The upload is matched against that, while the file name uses the
  // sanitised "btn3".
  save_buttons({"btn 3!"});
  // The explicit length 7 keeps the zero byte, which would otherwise end the literal after "RIFF".
  const std::string bytes = std::string("RIFF\x00\x01\xFF", 7) + "WAVEfmt ";
  upload(payload("btn 3!", "Alert.WAV", base64(bytes)));

  const auto names = stored();
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  // The number in the name is not known here, so the name is checked by its pattern. That also
  // proves that a later upload will find this file.
  EXPECT_TRUE(is_earlier_upload(name, "btn3")) << name;
  EXPECT_TRUE(name.ends_with(".wav")) << name;
  const auto path = sounds() / name;
  EXPECT_EQ(read_file(path), bytes);

  const auto events = app_->events_named("sound-imported");
  ASSERT_EQ(events.size(), 1u);
  // The page gets the raw button id, which it knows, and the full path of the stored file.
  EXPECT_EQ(events.front().payload,
            to_compact_json(Json{{"buttonId", "btn 3!"}, {"path", path.string()}}));
  EXPECT_TRUE(hub_.take().empty()) << "success sends nothing to devices";
  EXPECT_EQ(fakes_.wait_for_calls("gst-play-1.0"),
            std::vector<Call>({{"--no-interactive", "--quiet", path.string()}}));
}

TEST_F(SoundUpload, TheLongestAllowedTextIsEightMebibytes) {
  const std::string bytes(8 * 1024 * 1024, '\x5A');
  const std::string data = base64(bytes);
  // 8388608 bytes are 2796202 full groups and two bytes over, so the text has 11184812 characters
  // and ends in one '='.
  ASSERT_EQ(data.size(), kMaxSoundUploadChars);
  // An 80-character id is matched in full against the layout; only the file name is cut to 64.
  save_buttons({std::string(80, 'k')});
  upload(payload(std::string(80, 'k'), "big.flac", data));
  EXPECT_TRUE(hub_.take().empty());
  const auto names = stored();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names.begin()->starts_with(std::string(64, 'k') + "-")) << *names.begin();
  EXPECT_EQ(std::filesystem::file_size(sounds() / *names.begin()), bytes.size());
}

TEST_F(SoundUpload, ReplacesOnlyThisButtonsEarlierUploads) {
  save_buttons({"btn_3"});
  // "btn_3-5" fits the pattern of an earlier upload, so only its being a folder protects it.
  std::filesystem::create_directories(sounds() / "btn_3-5");  // a folder is never deleted
  const std::vector<std::string> kept = {"btn_3-old.mp3",   "btn_3.mp3",    "btn_3-17000x.mp3",
                                         "btn_4-17000.mp3", "btn_30-1.wav", "btn_3-5"};
  for (const char* earlier : {"btn_3-17000.mp3", "btn_3-17000.wav", "btn_3-17000"})
    std::ofstream(sounds() / earlier) << "old";
  for (const auto& name : kept) {
    if (name != "btn_3-5")
      std::ofstream(sounds() / name) << "keep";
  }

  // The first upload must clear the three planted files, and the second must clear the first
  // although the extension differs.
  upload(payload("btn_3", "first.mp3", base64("first")));
  upload(payload("btn_3", "second.ogg", base64("second")));

  // Erasing each kept name proves that it was still there; what remains must be the newest upload
  // alone.
  std::set<std::string> names = stored();
  for (const auto& name : kept)
    EXPECT_EQ(names.erase(name), 1u) << name;
  ASSERT_EQ(names.size(), 1u) << "only the newest upload of btn_3 is left";
  EXPECT_TRUE(names.begin()->ends_with(".ogg")) << *names.begin();
  EXPECT_EQ(read_file(sounds() / *names.begin()), "second");
  EXPECT_EQ(app_->events_named("sound-imported").size(), 2u);
}

using testing::FileSizeCap;

TEST_F(SoundUpload, AFailedWriteLeavesNoFileBehind) {
  save_buttons({"btn_3"});
  // With the folder already in place, the only step left to fail is writing the file. The layout
  // was also saved before the cap applies.
  std::filesystem::create_directories(sounds());
  {
    // 4000 decoded bytes cannot fit under a cap of 1000, so the write ends with EFBIG, error 27.
    // The cap ends with this block, before the results are read.
    const FileSizeCap cap(1000);
    upload(payload("btn_3", "a.wav", base64(std::string(4000, 'w'))));
  }
  EXPECT_EQ(hub_.take(), std::vector<std::string>{toast(
                             "btn_3", "Could not save sound file: File too large (os error 27)")});
  // A partly written file would show up here.
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SoundUpload, AFolderThatCannotBeMadeIsReported) {
  save_buttons({"btn_3"});
  // A plain file at the folder's path makes creating the folder fail with ENOTDIR, error 20.
  // stored() cannot be used in this test, since listing a plain file as a directory throws.
  std::ofstream(sounds()) << "a file where the sounds folder belongs";
  upload(payload("btn_3", "a.wav", base64("RIFF")));
  EXPECT_EQ(hub_.take(),
            std::vector<std::string>{
                toast("btn_3", "Could not create sounds folder: Not a directory (os error 20)")});
  EXPECT_TRUE(app_->events().empty());
}

}  // namespace
}  // namespace ostrel
