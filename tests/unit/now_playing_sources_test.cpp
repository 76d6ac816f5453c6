// Reading what plays: the macOS script's answer, the Linux player choice, fetching covers by
// URL with their bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <thread>

#include "core/base64.hpp"
#include "platform/linux/artwork_fetch.hpp"
#include "platform/linux/mpris_reader.hpp"
#include "platform/macos/osascript_now_playing.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using testing::FakePrograms;
namespace asio = boost::asio;

TEST(MacNowPlaying, ReadsTheScriptAnswer) {
  const std::string cover(kMaxArtworkBytes, 'c');
  const std::string too_big(kMaxArtworkBytes + 1, 'c');
  struct Case {
    std::string output;
    std::optional<std::string> title;  // none: nothing plays
    bool playing = false;
    std::optional<std::string> artwork = std::nullopt;
  };
  const Case cases[] = {
      {R"( {"title":"Song","artist":"A","album":"B","playing":true,"artwork":""} )"
       "\n",
       "Song", true, std::nullopt},
      {R"({"title":"Song","artist":null,"extra":[1]})", "Song", false, std::nullopt},
      {"{}", std::nullopt, false},
      {R"({"title":"  \t "})", std::nullopt, false},
      {R"({"title":"Song","playing":"yes"})", std::nullopt, false},
      {R"({"title":5})", std::nullopt, false},
      {"not json", std::nullopt, false},
      {"[1]", std::nullopt, false},
      {R"({"title":"Song"} {})", std::nullopt, false},
      {R"({"title":"Song","artwork":")" + encode_base64(cover) + "\"}", "Song", false, cover},
      {R"({"title":"Song","artwork":")" + encode_base64(too_big) + "\"}", "Song", false,
       std::nullopt},
      {R"({"title":"Song","artwork":"@@@@"})", "Song", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = read_now_playing_output(c.output);
    ASSERT_EQ(info.has_value(), c.title.has_value()) << c.output.substr(0, 80);
    if (!info)
      continue;
    EXPECT_EQ(info->title, *c.title);
    EXPECT_EQ(info->playing, c.playing);
    EXPECT_EQ(info->artwork, c.artwork) << c.output.substr(0, 80);
  }
}

TEST(MacNowPlaying, RunsTheScriptThroughOsascriptWithinItsTimeLimit) {
  FakePrograms fakes;
  fakes.add("osascript", R"(printf '%s' '{"title":"T","artist":"A","album":"L","playing":true}')");
  auto info = OsascriptNowPlaying().read();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->artist, "A");
  EXPECT_EQ(info->album, "L");
  const auto calls = fakes.calls("osascript");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(calls[0][0], "-l");
  EXPECT_EQ(calls[0][1], "JavaScript");
  EXPECT_EQ(calls[0][2], "-e");
  EXPECT_EQ(calls[0][3], std::string(kNowPlayingScript));

  FakePrograms failing;
  failing.add("osascript", R"(printf '{"title":"T"}'; exit 1)");
  EXPECT_FALSE(OsascriptNowPlaying().read());
  FakePrograms hanging;
  hanging.add("osascript", "printf '{\"title\":\"T\"}'; exec /bin/sleep 60");
  EXPECT_FALSE(OsascriptNowPlaying(std::chrono::milliseconds(200)).read());
  FakePrograms none;
  EXPECT_FALSE(OsascriptNowPlaying().read());
}

TEST(MprisChoice, PrefersPlayingThenPausedThenAnyTitledPlayer) {
  const auto player = [](std::string status, std::string title) {
    PlayerReport report;
    report.status = std::move(status);
    report.title = std::move(title);
    return report;
  };
  struct Case {
    std::vector<PlayerReport> players;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{player("Stopped", "a"), player("Paused", "b"), player("Playing", "c")}, 2},
      {{player("Playing", " "), player("Paused", "b")}, 1},
      {{player("Stopped", ""), player("Stopped", "x")}, 1},
      {{player("Playing", ""), player("", "")}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_player(c.players), c.chosen);
}

// Each case is a run of looks at the bus, "name:status" per player (every one titled but those
// marked "untitled"; "name:silent" for one on the bus that did not answer in time), with a
// command to the chosen player where asked; the player chosen at each look.
TEST(MprisFocus, StaysWithThePlayerLastSeenStartingOrCommanded) {
  struct Look {
    std::vector<std::string> players;
    std::string chosen;  // empty: none
    bool command = false;
  };
  struct Case {
    const char* what;
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"a pause by command keeps the paused player over an earlier-paused one",
       {{{"a:Paused", "b:Playing"}, "b", true},
        {{"a:Paused", "b:Paused"}, "b", true},
        {{"a:Paused", "b:Playing"}, "b"}}},
      {"a player that starts playing takes over, and a later pause keeps it",
       {{{"a:Playing", "b:Paused"}, "a"},
        {{"a:Playing", "b:Playing"}, "b"},
        {{"a:Playing", "b:Paused"}, "b"},
        {{"a:Playing", "b:Paused", "c:Playing"}, "c"}}},
      {"the first to start by name when several start together",
       {{{"c:Playing", "b:Playing", "a:Paused"}, "b"}}},
      {"a commanded player stays while another keeps playing",
       {{{"a:Playing", "b:Playing"}, "a"},
        {{"a:Paused", "b:Playing"}, "a", true},
        {{"a:Paused", "b:Playing"}, "a"}}},
      {"a player that goes away drops out; the usual choice follows",
       {{{"a:Paused", "b:Playing"}, "b"}, {{"a:Paused", "c:Stopped"}, "a"}, {{"c:Stopped"}, "c"}}},
      {"one that went away and comes back playing starts again",
       {{{"a:Playing", "b:Paused"}, "a"}, {{"b:Paused"}, "b"}, {{"a:Playing", "b:Paused"}, "a"}}},
      {"a player without a title is never chosen, even when it starts",
       {{{"a:Paused", "b:Playing:untitled"}, "a"}, {{"a:Paused"}, "a"}}},
      {"nothing titled: nothing", {{{"a:Stopped:untitled"}, ""}}},
      {"a player that is busy for a look has not started again when it answers",
       {{{"a:Paused", "b:Playing"}, "b"},
        {{"a:Paused", "b:silent", "c:Playing"}, "c"},
        {{"a:Paused", "b:Playing", "c:Playing"}, "c"}}},
      {"the chosen player stays chosen while it is busy",
       {{{"a:Playing", "b:Paused"}, "a"},
        {{"a:Playing", "b:Playing"}, "b"},
        {{"a:Playing", "b:silent"}, "b"},
        {{"a:Playing", "b:Playing"}, "b"}}},
      {"one never heard from is left out until it answers",
       {{{"a:Paused", "b:silent"}, "a"}, {{"a:Paused", "b:Playing"}, "b"}}},
      {"a busy player that leaves the bus drops out",
       {{{"a:Paused", "b:Playing"}, "b"}, {{"a:Paused", "b:silent"}, "b"}, {{"a:Paused"}, "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerFocus focus;
    for (std::size_t step = 0; step < c.looks.size(); ++step) {
      SCOPED_TRACE("look " + std::to_string(step + 1));
      std::vector<PlayerReport> players;
      for (const auto& described : c.looks[step].players) {
        PlayerReport report;
        const auto colon = described.find(':');
        report.bus_name = "org.mpris.MediaPlayer2." + described.substr(0, colon);
        report.status = described.substr(colon + 1, described.find(':', colon + 1) - colon - 1);
        report.answered = report.status != "silent";
        if (!report.answered)
          report.status.clear();
        else if (!described.ends_with(":untitled"))
          report.title = "Song";
        players.push_back(std::move(report));
      }
      std::sort(players.begin(), players.end(),
                [](const auto& x, const auto& y) { return x.bus_name < y.bus_name; });
      const auto chosen = focus.choose(players);
      const std::string name = chosen ? chosen->bus_name.substr(23) : "";
      EXPECT_EQ(name, c.looks[step].chosen);
      EXPECT_EQ(focus.chosen(), chosen ? chosen->bus_name : "");
      if (c.looks[step].command && chosen)
        focus.commanded(chosen->bus_name);
    }
  }
}

// A one-connection HTTP server on loopback that answers each request with `answer` (which
// writes to the socket, or just holds it).
class OneShotHttp {
 public:
  using Answer = std::function<void(asio::ip::tcp::socket&)>;
  explicit OneShotHttp(Answer answer)
      : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}),
        thread_([this, answer = std::move(answer)] {
          boost::system::error_code ignored;
          asio::ip::tcp::socket socket(io_);
          acceptor_.accept(socket, ignored);
          asio::streambuf request;
          asio::read_until(socket, request, "\r\n\r\n", ignored);
          answer(socket);
        }) {}
  ~OneShotHttp() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

void write_all(asio::ip::tcp::socket& socket, const std::string& text) {
  boost::system::error_code ignored;
  asio::write(socket, asio::buffer(text), ignored);
}

TEST(ArtworkFetch, ReadsRegularFilesOnlyAndWithinTheSizeBound) {
  testing::TempConfig dir;
  const auto folder = dir.root();
  const auto cover = folder / "cover art.png";
  std::ofstream(cover) << "image bytes";
  const auto fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string cover_url = "file://" + folder.string() + "/cover%20art.png";
  const ArtworkFetchLimits small{8, std::chrono::seconds(5)};

  EXPECT_EQ(fetch_artwork(cover_url), "image bytes");
  EXPECT_FALSE(fetch_artwork(cover_url, small));
  EXPECT_FALSE(fetch_artwork("file://" + fifo.string()));  // returns at once, nothing read
  EXPECT_FALSE(fetch_artwork("file://" + folder.string()));
  EXPECT_FALSE(fetch_artwork("file://other-host" + cover.string()));
  EXPECT_FALSE(fetch_artwork("ftp://127.0.0.1/cover.png"));
  EXPECT_FALSE(fetch_artwork(cover.string()));

  // A rewritten cover under the same name is a new key.
  const std::string before = artwork_cache_key(cover_url);
  std::ofstream(cover) << "another, longer cover";
  EXPECT_NE(artwork_cache_key(cover_url), before);
}

TEST(ArtworkFetch, DownloadsWithinTheSizeAndTimeBounds) {
  {
    OneShotHttp server([](auto& socket) {
      write_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\ncover");
    });
    EXPECT_EQ(fetch_artwork(server.url("/a.jpg")), "cover");
  }
  {  // No length announced, more bytes than allowed: stopped at the bound.
    OneShotHttp server([](auto& socket) {
      write_all(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 64; ++i)
        write_all(socket, block);
    });
    EXPECT_FALSE(fetch_artwork(server.url("/endless"), {256 * 1024, std::chrono::seconds(30)}));
  }
  {  // A server that never answers: given up after the time limit.
    std::promise<void> done;
    auto finished = done.get_future();
    OneShotHttp server([&finished](auto&) { finished.wait(); });
    EXPECT_FALSE(fetch_artwork(server.url("/silent"), {1024, std::chrono::milliseconds(300)}));
    done.set_value();
  }
  {
    OneShotHttp server([](auto& socket) {
      write_all(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope");
    });
    EXPECT_FALSE(fetch_artwork(server.url("/missing")));
  }
}

}  // namespace
}  // namespace ostrel
