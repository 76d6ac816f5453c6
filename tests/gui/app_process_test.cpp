// The real executable on a private X server: what a person sees after starting it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "core/product.hpp"
#include "support/damage_watcher.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_connect.hpp"
#include "support/process_tree.hpp"
#include "support/raw_ws_client.hpp"
#include "support/temp_config.hpp"
#include "support/window_typist.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return output;
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
    output.append(chunk.data(), n);
  ::pclose(pipe);
  return output;
}

// The main window as a person sees it: among the top-level windows titled so (the tray's
// fallback icon may carry the same title), the one of the window's size, if any.
struct WindowState {
  Window id = 0;
  bool exists = false;
  bool viewable = false;
  int width = 0;
  int height = 0;
};

void find_windows(Display* display, Window window, const std::string& title,
                  std::vector<WindowState>& found) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    if (title == name) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, window, &attributes)) {
        found.push_back({window, true, attributes.map_state == IsViewable, attributes.width,
                         attributes.height});
      }
    }
    XFree(name);
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i)
      find_windows(display, children[i], title, found);
    if (children)
      XFree(children);
  }
}

// Windows come and go while we walk the tree; a vanished one is simply not counted.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

// On the test's own display, or on the one named.
WindowState main_window_state(const char* display_name = nullptr) {
  Display* display = XOpenDisplay(display_name);
  if (!display)
    return {};
  XSetErrorHandler(ignore_x_errors);
  std::vector<WindowState> found;
  find_windows(display, DefaultRootWindow(display), "Ostrel Companion", found);
  XCloseDisplay(display);
  WindowState best;
  for (const auto& window : found) {
    if (window.width >= 1000 && (!best.exists || window.viewable))
      best = window;
  }
  return best;
}

bool main_window_viewable() {
  return main_window_state().viewable;
}

bool wait_for(const std::function<bool()>& done,
              std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The companion as a child process with the test's HOME, and optionally more environment
// and its standard error in a file.
class Companion {
 public:
  explicit Companion(std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                     const std::string& stderr_path = {}, std::string program = OSTREL_APP_BIN) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env) {
        if (value)
          ::setenv(name.c_str(), value->c_str(), 1);
        else
          ::unsetenv(name.c_str());
      }
      if (!stderr_path.empty()) {
        const int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
          ::_exit(126);
        ::close(fd);
      }
      std::vector<char*> argv;
      argv.push_back(program.data());
      for (auto& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Companion() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Its exit status once it has ended, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
      return -1;
    pid_ = -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
};

class AppProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of its own, so no other companion or test stands in the way.
    port = testing::free_tcp_port();
    config.write("server.json",
                 R"({"wsPort":)" + std::to_string(port) + R"(,"webEnabled":false,"webPort":8090})");
    // Windows of an earlier test must be gone before this one looks for its own.
    ASSERT_TRUE(wait_for([] { return !main_window_viewable(); }));
  }
  // The companion is up once its device port answers.
  bool serving() const { return testing::connect_loopback(port).valid(); }

  testing::TempConfig config;
  std::uint16_t port = 0;
};

TEST_F(AppProcess, StartsWithItsWindowShown) {
  Companion app({});
  ASSERT_TRUE(wait_for([] { return main_window_viewable(); }));
  const WindowState window = main_window_state();
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 768);
  EXPECT_TRUE(config.exists("server.json"));
}

TEST_F(AppProcess, HiddenStartInBackgroundModeShowsNoWindow) {
  Companion app({"--hidden"});
  ASSERT_TRUE(wait_for([&] { return serving(); }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(main_window_viewable());
}

// ps, top, ss and pgrep show the program under its own name, which the kernel cuts to 15
// bytes: that is the name of its main thread, so only the threads it starts have their own.
TEST_F(AppProcess, IsListedUnderItsOwnName) {
  Companion app({"--hidden"});
  ASSERT_TRUE(wait_for([&] { return serving(); }));
  std::ifstream comm("/proc/" + std::to_string(app.pid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, std::filesystem::path(OSTREL_APP_BIN).filename().string().substr(0, 15));
}

TEST_F(AppProcess, ASecondLaunchShowsTheFirstsWindowAndExits) {
  Companion first({"--hidden"});
  ASSERT_TRUE(wait_for([&] { return serving(); }));
  ASSERT_FALSE(main_window_viewable());
  const std::string status =
      run_command("timeout 20 " + std::string(OSTREL_APP_BIN) + " --hidden; echo $?");
  EXPECT_EQ(status, "0\n");
  EXPECT_TRUE(wait_for([] { return main_window_viewable(); }));
  int child_status = 0;
  EXPECT_EQ(::waitpid(first.pid(), &child_status, WNOHANG), 0)
      << "the first one ended: " << (WIFSIGNALED(child_status) ? "signal " : "status ")
      << (WIFSIGNALED(child_status) ? WTERMSIG(child_status) : WEXITSTATUS(child_status));
}

// A second launch that comes while the first is still starting (it holds the instance but
// has no window yet: its X server is stopped) is not lost, and the first one's hidden start
// does not undo it.
TEST_F(AppProcess, ASecondLaunchBeforeTheFirstsWindowExistsShowsItOnceItDoes) {
  testing::PrivateXServer screen({"-screen", "0", "1600x1000x24"});
  ASSERT_EQ(::kill(screen.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{screen.pid()};
  Companion first({"--hidden"}, {{"DISPLAY", screen.display()}});
  const auto socket = config.root() / "runtime" / (std::string(kBundleIdentifier) + ".instance");
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(socket); }));
  const std::string status =
      run_command("timeout 20 " + std::string(OSTREL_APP_BIN) + " --hidden; echo $?");
  EXPECT_EQ(status, "0\n");
  ASSERT_EQ(::kill(screen.pid(), SIGCONT), 0);
  ASSERT_TRUE(wait_for([&] { return serving(); }));
  EXPECT_TRUE(wait_for([&] { return main_window_state(screen.display().c_str()).viewable; }));
}

TEST_F(AppProcess, HiddenIsIgnoredWhenNotRunningInBackground) {
  config.write("app_prefs.json", R"({"runInBackground":false})");
  Companion app({"--hidden"});
  EXPECT_TRUE(wait_for([] { return main_window_viewable(); }));
}

TEST_F(AppProcess, ArgumentsThatOnlyLookLikeHiddenAreIgnored) {
  Companion app({"--hidden=1", "-hidden", "--HIDDEN"});
  EXPECT_TRUE(wait_for([] { return main_window_viewable(); }));
}

TEST_F(AppProcess, SaysOnceAtStartWhatTheSessionMeansForKeys) {
  struct Case {
    std::optional<std::string> session_type;
    const char* line;
  };
  const Case cases[] = {
      {"wayland",
       "[input] Wayland session (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=): keys "
       "from buttons reach only X11 applications"},
      {"x11", "[input] X11 session (DISPLAY="},
  };
  for (const auto& c : cases) {
    const std::string log = config.root() / "stderr.txt";
    const auto text = [&] {
      std::ifstream in(log);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    Companion app({}, {{"XDG_SESSION_TYPE", c.session_type}, {"WAYLAND_DISPLAY", std::nullopt}},
                  log);
    ASSERT_TRUE(wait_for([&] { return serving() && text().find(c.line) != std::string::npos; }))
        << text();
    const std::string out = text();
    EXPECT_EQ(out.find("session ("), out.rfind("session (")) << out;
  }
}

// How many different colours the main window shows, up to `enough`: a window whose page has
// not painted is one flat colour.
std::size_t colours_in_main_window(std::size_t enough) {
  const WindowState window = main_window_state();
  if (!window.viewable)
    return 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 0;
  XSetErrorHandler(ignore_x_errors);
  std::vector<unsigned long> seen;
  if (XImage* image = XGetImage(display, window.id, 0, 0, static_cast<unsigned>(window.width),
                                static_cast<unsigned>(window.height), AllPlanes, ZPixmap)) {
    for (int y = 0; y < window.height && seen.size() < enough; y += 3) {
      for (int x = 0; x < window.width && seen.size() < enough; x += 3) {
        const unsigned long pixel = XGetPixel(image, x, y);
        if (std::find(seen.begin(), seen.end(), pixel) == seen.end())
          seen.push_back(pixel);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return seen.size();
}

// The GL and Mesa libraries a process has mapped.
std::vector<std::string> gl_libraries_mapped(pid_t pid) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos)
      continue;
    const std::string file = line.substr(slash + 1);
    for (const char* part : {"libEGL_", "libGLX_", "_dri.so", "libLLVM", "libgallium"}) {
      if (file.find(part) != std::string::npos &&
          std::find(found.begin(), found.end(), file) == found.end())
        found.push_back(file);
    }
  }
  return found;
}

// The window paints its page without a GPU: the program itself maps no GL driver (the web
// engine would otherwise open an EGL display in it only to probe for GPU buffers).
TEST_F(AppProcess, ShowsItsPageWithoutAGlDriverInTheProgram) {
  Companion app({});
  ASSERT_TRUE(wait_for([] { return colours_in_main_window(16) >= 16; }))
      << "the page never painted";
  EXPECT_EQ(gl_libraries_mapped(app.pid()), std::vector<std::string>{});
}

// Whether any file under `dir` holds `text`, as UTF-8 or as UTF-16 (how WebKit stores
// local storage).
bool some_file_holds(const std::filesystem::path& dir, const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec))
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos || content.find(wide) != std::string::npos)
      return true;
  }
  return false;
}

// Every label the page's storage holds (UTF-8 or WebKit's UTF-16), for a failure's message.
std::string stored_labels(const std::filesystem::path& dir) {
  std::string found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec))
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // UTF-16 of ASCII text is its bytes with a zero after each: dropping the zeros reads both.
    std::erase(content, '\0');
    const std::string key = R"("label":")";
    for (auto at = content.find(key); at != std::string::npos; at = content.find(key, at + 1)) {
      const auto start = at + key.size();
      found += " [" + content.substr(start, content.find('"', start) - start) + "]";
    }
  }
  return found;
}

TEST_F(AppProcess, ARenamedBuildWithEmptyPageStorageShowsTheStoredLayoutAndKeepsIt) {
  const std::string stored = R"({
  "activeBoardId": "studio",
  "boards": [
    {
      "cols": 12,
      "gridUnit": 3,
      "id": "studio",
      "name": "Studio Deck Seven",
      "pages": [{"buttons": [], "id": "p1", "name": "Mix"}],
      "rows": 9
    }
  ]
})";
  config.write("layout.json", stored);
  const auto program = config.root() / "ostrel-companion-2.0-beta";
  std::filesystem::copy_file(OSTREL_APP_BIN, program);
  Companion app({}, {}, {}, program.string());
  // The page's storage lives under the bundle identifier, whatever the program file is called.
  const auto storage = config.root() / "home/.local/share/com.nordwyn.ostrel.app";
  ASSERT_TRUE(wait_for([&] { return some_file_holds(storage, "Studio Deck Seven"); }))
      << "the page never took the stored layout";
  EXPECT_EQ(config.read("layout.json"), stored);
  EXPECT_FALSE(
      std::filesystem::exists(config.root() / "home/.local/share/ostrel-companion-2.0-beta"));
}

// A start at login keeps the window hidden, but its page still runs and does what the core
// relies on: it tells the core its language (the tray's, and the notices devices get) and keeps
// its saved layout, which it hands to the core at its next start, in step with a board a device
// switches meanwhile.
TEST_F(AppProcess, AHiddenStartsPageSpeaksForTheCoreAndFollowsWhatDevicesChange) {
  config.write("layout.json", R"({"activeBoardId":"desk","boards":[
      {"id":"desk","name":"Desk","pages":[{"id":"p1","name":"One","buttons":[]}]},
      {"id":"studio","name":"Studio","pages":[{"id":"p2","name":"Two","buttons":[]}]}]})");
  Companion app({"--hidden"}, {{"LANGUAGE", "en"}, {"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(wait_for([&] { return serving(); }));
  const auto storage = config.root() / "home/.local/share/com.nordwyn.ostrel.app";
  // The page takes the stored layout as its saved one after it has announced its language.
  ASSERT_TRUE(wait_for([&] { return some_file_holds(storage, R"("activeBoardId":"desk")"); }))
      << "the page never ran";

  testing::WsTestClient device(port);
  device.send(R"({"type":"client_info","payload":{"protocol":0}})");
  const auto notice = device.read_type("toast");
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("too old"), std::string::npos) << *notice;

  device.send(R"({"type":"set_board","payload":{"boardId":"studio"}})");
  EXPECT_TRUE(wait_for([&] { return some_file_holds(storage, R"("activeBoardId":"studio")"); }));
  EXPECT_FALSE(main_window_viewable());
}

// The rectangle's pixels once they have stayed the same for a moment in which the window's
// processes (the companion and the engine's) had nothing left to run: the page has painted
// what the last click or key changed. Pixels alone are not enough on a busy machine, where a
// paint waiting for its turn could land after any quiet period, among the next key's.
bool settles(testing::WindowTypist& person, const testing::WindowRect& rect,
             std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) {
  const auto painter = person.process();
  std::optional<std::uint64_t> last = person.pixels(rect);
  auto since = std::chrono::steady_clock::now();
  return wait_for([&] {
    const auto now = person.pixels(rect);
    if (now != last || (painter && testing::process_tree_runnable(*painter))) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since >= quiet;
  });
}

// Acts, then waits for the rectangle to show the effect and hold still: on a busy machine a page
// can hold still for a while before it has drawn anything.
bool shows_then_settles(testing::WindowTypist& person, const testing::WindowRect& rect,
                        const std::function<void()>& act) {
  const auto before = person.pixels(rect);
  act();
  return wait_for([&] { return person.pixels(rect) != before; }) && settles(person, rect);
}

// What the window repainted for one key: every rectangle reported from the key until the whole
// window settled again, or why that could not be seen.
struct KeyRepaint {
  std::vector<testing::WindowRect> rects;
  std::string failure;  // empty when the key showed in its rectangle and the window settled
};

KeyRepaint repainted_for_key(testing::WindowTypist& person, char key,
                             const testing::WindowRect& shows_in) {
  testing::DamageWatcher damage;
  if (!damage.ready())
    return {{}, "no damage reports from the X server"};
  damage.take();  // the whole screen, reported once when watching starts
  const auto before = person.pixels(shows_in);
  person.key(key);
  person.sync();
  if (!wait_for([&] { return person.pixels(shows_in) != before; }))
    return {{}, "the key was not shown"};
  if (!settles(person, {0, 0, person.width(), person.height()}))
    return {{}, "the window never settled after the key"};
  return {damage.take(), {}};
}

std::string described(const testing::WindowRect& r) {
  return "repainted " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
         std::to_string(r.width) + "x" + std::to_string(r.height);
}

// A page of one tile, "Copy", at the grid's top left; in the 1280x768 window the tile and the
// button editor beside the grid are here.
const char* const kCopyTileLayout = R"({"activeBoardId":"main","boards":[{"id":"main","name":"Main",
    "rows":9,"cols":12,"gridUnit":3,"pages":[{"id":"p1","name":"One","buttons":[
    {"id":"b1","label":"Copy","icon":"lucide:copy","backgroundColor":"#334155",
     "actionType":"shortcut","shortcutValue":"Ctrl+C","x":0,"y":0,"w":3,"h":3}]}]}]})";
constexpr testing::WindowRect kFirstTile{376, 250, 214, 158};
constexpr testing::WindowRect kEditor{20, 150, 320, 600};

// Waits for the window and its first tile to be drawn, then selects the tile; false when the
// window, the tile or its editor never showed.
bool select_first_tile(testing::WindowTypist& person) {
  return wait_for([&] { return person.attach("Ostrel Companion", 1000); }) &&
         wait_for([&] { return person.colours(kFirstTile, 4) >= 4; }) &&
         shows_then_settles(person, kEditor, [&] { person.click(400, 270); });
}

// Keys typed as fast as the keyboard goes, then at once a click on the next field: every
// character stays in the field it was typed into, and the stored layout holds exactly them,
// however far the page is behind the keyboard.
TEST_F(AppProcess, KeysTypedBeforeAClickOnTheNextFieldStayInTheirField) {
  config.write("layout.json", kCopyTileLayout);
  Companion app({});
  testing::WindowTypist person;
  ASSERT_TRUE(select_first_tile(person)) << "the tile's editor did not open";
  // Where things are in the editor: its Style tab, the label and icon search fields.
  ASSERT_TRUE(shows_then_settles(person, kEditor, [&] { person.click(250, 348); }))
      << "the Style tab did not open";
  ASSERT_TRUE(shows_then_settles(person, kEditor, [&] {
    person.click(300, 418);
    person.clear_field();
  })) << "the label field was not cleared";

  for (char c : std::string("Quickbrownfoxjum"))
    person.key(c);
  person.click(300, 594);
  person.sync();

  const auto storage = config.root() / "home/.local/share/com.nordwyn.ostrel.app";
  EXPECT_TRUE(wait_for([&] { return some_file_holds(storage, R"("label":"Quickbrownfoxjum")"); }))
      << "the label lost characters to the next field; stored labels:" << stored_labels(storage);
}

// The shortcut recorder as WebKitGTK feeds it. The engine names the Super key "Super" and flags
// no modifier for it: held before Ctrl and Insert, it is the shortcut's modifier, not a key of
// its own. Keys typed into the manual row's field while recording stay in that field, and
// Return there sets the shortcut.
TEST_F(AppProcess, TheRecorderTakesSuperAsAModifierAndTheManualFieldItsOwnKeys) {
  config.write("layout.json", kCopyTileLayout);
  Companion app({});
  testing::WindowTypist person;
  ASSERT_TRUE(select_first_tile(person)) << "the tile's editor did not open";
  // Once the editor is scrolled down five notches: its Record button and (while recording) the
  // manual row's key field.
  ASSERT_TRUE(shows_then_settles(person, kEditor, [&] { person.wheel(180, 600, 5); }))
      << "the editor did not scroll";
  ASSERT_TRUE(shows_then_settles(person, kEditor, [&] { person.click(70, 541); }))
      << "the recording did not start";

  person.chord({"Super_L", "Control_L", "Insert"});
  person.sync();
  const auto storage = config.root() / "home/.local/share/com.nordwyn.ostrel.app";
  EXPECT_TRUE(wait_for([&] {
    return some_file_holds(storage, R"("shortcutValue":"Super+Ctrl+Insert")");
  })) << "Super, Ctrl and Insert were not recorded as Super+Ctrl+Insert";

  ASSERT_TRUE(shows_then_settles(person, kEditor, [&] { person.click(70, 541); }))
      << "the second recording did not start";
  ASSERT_TRUE(shows_then_settles(person, kEditor, [&] { person.click(247, 635); }))
      << "the key field did not take the focus";
  for (char c : std::string("f5\n"))
    person.key(c);
  person.sync();
  EXPECT_TRUE(wait_for([&] { return some_file_holds(storage, R"("shortcutValue":"F5")"); }))
      << "the keys typed into the manual row's field did not set the shortcut F5";
}

// A page of two tiles: "Copy" at the grid's top left, "Paste" where the test needs it.
std::string copy_and_paste_layout(int paste_x, int paste_y, int paste_w) {
  return R"({"activeBoardId":"main","boards":[{"id":"main","name":"Main",
      "rows":9,"cols":12,"gridUnit":3,"pages":[{"id":"p1","name":"One","buttons":[
      {"id":"b1","label":"Copy","icon":"lucide:copy","backgroundColor":"#334155",
       "actionType":"shortcut","shortcutValue":"Ctrl+C","x":0,"y":0,"w":3,"h":3},
      {"id":"b2","label":"Paste","icon":"lucide:clipboard","backgroundColor":"#334155",
       "actionType":"shortcut","shortcutValue":"Ctrl+V","x":)" +
         std::to_string(paste_x) + R"(,"y":)" + std::to_string(paste_y) + R"(,"w":)" +
         std::to_string(paste_w) + R"(,"h":3}]}]}]})";
}

// Waits for the first tile (at the grid's top left of the 1280x768 window) to be drawn, selects
// it and opens its editor's Style tab; false when a step never showed.
bool open_first_tiles_style_tab(testing::WindowTypist& person) {
  const testing::WindowRect tile{376, 250, 214, 158};
  const testing::WindowRect editor{20, 150, 320, 600};
  if (!wait_for([&] { return person.colours(tile, 4) >= 4; }))
    return false;
  person.click(400, 270);
  if (!settles(person, editor))
    return false;
  person.click(250, 348);
  return settles(person, editor);
}

// A close frame's status for "going away", without a reason.
const std::string kGoingAway("\x03\xe9", 2);

// The status of the close frame a device gets next, past any text before it; none when the
// connection ended without one.
std::optional<std::string> close_status(testing::RawWsClient& device) {
  for (auto frame = device.read_frame(); frame; frame = device.read_frame()) {
    if (frame->opcode == 0x8)
      return frame->payload.substr(0, 2);
  }
  return std::nullopt;
}

// Asked to end by a signal (a logout, `kill`, Ctrl+C in its terminal), the companion ends as
// its tray's Quit does: the label typed a moment before is kept in the page's draft, a device
// is told that the program goes away (1001) instead of losing its connection, and the exit
// status is 0. A second signal while it winds down changes nothing.
TEST_F(AppProcess, ATerminationSignalEndsItAsQuitDoes) {
  config.write("layout.json", kCopyTileLayout);
  const auto storage = config.root() / "home/.local/share/com.nordwyn.ostrel.app";
  struct Case {
    int signal_number;
    int times;
    const char* label;
  };
  for (const Case& c : {Case{SIGTERM, 1, "Termkept"}, Case{SIGINT, 2, "Intkept"}}) {
    SCOPED_TRACE(c.label);
    Companion app({});
    testing::WindowTypist person;
    ASSERT_TRUE(wait_for([&] { return person.attach("Ostrel Companion", 1000); }));
    ASSERT_TRUE(open_first_tiles_style_tab(person)) << "the first tile's Style tab did not open";
    // The field holds the label the last case kept; the click is taken before it is emptied.
    person.click(300, 418);
    ASSERT_TRUE(settles(person, {0, 0, person.width(), person.height()}));
    person.clear_field();
    ASSERT_TRUE(settles(person, {0, 0, person.width(), person.height()}));
    testing::RawWsClient device(port);
    ASSERT_EQ(device.upgrade(), 101);
    ASSERT_TRUE(device.read_type("hello"));

    // The signal comes as soon as the last key shows in the tile, before the page's pause for
    // more typing has written the draft. The keys before it are in the stored draft first, so
    // the tile's change is the last key's and no other key is still on its way.
    const std::string label = c.label;
    const std::string all_but_last = label.substr(0, label.size() - 1);
    for (char key : all_but_last)
      person.key(key);
    ASSERT_TRUE(wait_for([&] {
      return some_file_holds(storage, R"("label":")" + all_but_last + '"');
    })) << "the keys before the last never reached the draft; stored labels:"
        << stored_labels(storage);
    const testing::WindowRect tile{376, 250, 214, 158};
    ASSERT_TRUE(settles(person, tile));
    const auto before = person.pixels(tile);
    person.key(label.back());
    ASSERT_TRUE(wait_for([&] { return person.pixels(tile) != before; })) << "the key never showed";
    for (int i = 0; i < c.times; ++i)
      ASSERT_EQ(::kill(app.pid(), c.signal_number), 0);

    EXPECT_EQ(close_status(device), kGoingAway) << "no going-away close";
    EXPECT_EQ(app.wait(), 0);
    EXPECT_TRUE(wait_for([&] { return some_file_holds(storage, R"("label":")" + label + '"'); }))
        << "the draft was not kept; stored labels:" << stored_labels(storage);
  }
}

// Painting without a GPU, the window draws in software whatever the page invalidates: a key
// in a field of the button editor must not make it draw the grid panel beside it again (every
// tile of the layout). Typed into the icon search, which changes nothing outside the editor;
// also once the field was emptied by deleting its text, after which the engine drew the whole
// window again for the next key.
TEST_F(AppProcess, AKeyInAnEditorFieldRepaintsNothingOfTheGridPanel) {
  config.write("layout.json", copy_and_paste_layout(0, 6, 12));
  Companion app({});
  testing::WindowTypist person;
  ASSERT_TRUE(wait_for([&] { return person.attach("Ostrel Companion", 1000); }));
  // The 1280x768 window at 0,0: the editor panel ends at x 343, the grid panel starts at 359.
  const testing::WindowRect search{40, 584, 280, 20};
  const int editor_right = 345;
  ASSERT_TRUE(open_first_tiles_style_tab(person)) << "the first tile's Style tab did not open";
  person.click(300, 594);
  ASSERT_TRUE(settles(person, {0, 0, person.width(), person.height()}));

  struct Case {
    const char* field;
    std::function<void()> before_key;
  };
  const Case cases[] = {
      {"holding the text typed so far", [] {}},
      {"emptied by deleting its text",
       [&] {
         person.key('p');
         person.key('l');
         person.clear_field();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    c.before_key();
    ASSERT_TRUE(settles(person, {0, 0, person.width(), person.height()}));
    const auto repaint = repainted_for_key(person, 'v', search);
    ASSERT_EQ(repaint.failure, "");
    ASSERT_FALSE(repaint.rects.empty());
    for (const auto& r : repaint.rects)
      EXPECT_LE(r.x + r.width, editor_right) << described(r);
  }
}

// A label typed into the editor changes the field, the editor's preview and the button's tile.
// Painted in one frame, the window drew the whole box around them again, every tile between
// them; the grid follows a frame later, so each part is drawn on its own. The first key after
// a save also shows Save and Discard in the grid panel's header; bringing them into the header's
// layout repainted the whole grid panel with it.
TEST_F(AppProcess, ALabelKeyRepaintsItsTileButNoOtherTile) {
  config.write("layout.json", copy_and_paste_layout(9, 6, 3));
  Companion app({});
  testing::WindowTypist person;
  ASSERT_TRUE(wait_for([&] { return person.attach("Ostrel Companion", 1000); }));
  // The 1280x768 window at 0,0: the first tile at the grid's top left, the other at its bottom
  // right; the editor's Style tab and its label field.
  const testing::WindowRect tile{376, 250, 214, 158};
  const testing::WindowRect far_tile{1035, 578, 214, 158};
  ASSERT_TRUE(wait_for([&] { return person.colours(far_tile, 4) >= 4; })) << "no far tile drawn";
  ASSERT_TRUE(open_first_tiles_style_tab(person)) << "the first tile's Style tab did not open";
  person.click(300, 418);
  ASSERT_TRUE(settles(person, {0, 0, person.width(), person.height()}));

  // The layout is saved when the first key comes: that key marks it unsaved.
  for (const char key : {'u', 'v'}) {
    SCOPED_TRACE(key == 'u' ? "the first key, which marks the layout unsaved" : "a later key");
    const auto repaint = repainted_for_key(person, key, tile);
    ASSERT_EQ(repaint.failure, "") << "(in the tile)";
    ASSERT_FALSE(repaint.rects.empty());
    for (const auto& r : repaint.rects) {
      const bool apart = r.x + r.width <= far_tile.x || r.y + r.height <= far_tile.y;
      EXPECT_TRUE(apart) << described(r);
    }
  }
}

// Opens the settings from the bar, scrolls their column to the Network group and clicks the
// device port field of the 1280x768 window at 0,0, once a tile of the layout is drawn; what
// did not happen, or "".
std::string open_device_port_field(testing::WindowTypist& person) {
  const testing::WindowRect tile{376, 250, 214, 158};
  const testing::WindowRect column{430, 100, 590, 640};
  if (!wait_for([&] { return person.colours(tile, 4) >= 4; }))
    return "no tile was drawn";
  person.click(1250, 24);
  if (!wait_for([&] { return person.colours(column, 4) >= 4; }))
    return "no settings shown";
  if (!settles(person, column))
    return "the settings never settled";
  // The scroll to the group shows the column's overlay scrollbar, which holds still for a while
  // before it fades (its fading frames would be painted with later keys').
  person.click(319, 163);
  if (!settles(person, column, std::chrono::milliseconds(2500)))
    return "the settings never settled at the Network group";
  person.click(700, 216);
  if (!settles(person, {0, 0, person.width(), person.height()}))
    return "the window never settled after the click on the port field";
  return "";
}

// Whatever a key in a settings port field makes the page lay out again is drawn again in
// software, over every tile behind the dialog. A key that changes the message under the fields
// repaints the network group (and the top bar, which shows the pending change), one that changes
// only the field repaints the field; neither the rest of the dialog below them.
TEST_F(AppProcess, AKeyInASettingsPortFieldRepaintsItsGroupOrItsFieldOnly) {
  config.write("layout.json", copy_and_paste_layout(9, 6, 3));
  Companion app({});
  testing::WindowTypist person;
  ASSERT_TRUE(wait_for([&] { return person.attach("Ostrel Companion", 1000); }));
  // Once scrolled to it, the network group (its bottom edge) and the port field.
  const testing::WindowRect down_to_group{0, 0, 1280, 330};
  const testing::WindowRect field{438, 195, 282, 42};
  ASSERT_EQ(open_device_port_field(person), "");

  // The field holds the running port (five digits): a sixth is out of range.
  struct Case {
    char key;
    testing::WindowRect within;
    const char* what;
  };
  const Case cases[] = {{'1', down_to_group, "a key that brings up a message"},
                        {'2', field, "a key that keeps the message"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto repaint = repainted_for_key(person, c.key, field);
    ASSERT_EQ(repaint.failure, "");
    ASSERT_FALSE(repaint.rects.empty());
    for (const auto& r : repaint.rects) {
      const bool inside = r.x >= c.within.x && r.y >= c.within.y &&
                          r.x + r.width <= c.within.x + c.within.width &&
                          r.y + r.height <= c.within.y + c.within.height;
      EXPECT_TRUE(inside) << described(r);
    }
  }
}

// Save and restart with a new device port: a device on the old port is told that the program
// goes away (1001) instead of losing its connection, and the program comes back on the new one.
TEST_F(AppProcess, SaveAndRestartClosesDevicesAsGoingAway) {
  config.write("layout.json", copy_and_paste_layout(9, 6, 3));
  Companion app({});
  testing::WindowTypist person;
  ASSERT_TRUE(wait_for([&] { return person.attach("Ostrel Companion", 1000); }));
  const testing::WindowRect column{430, 100, 590, 640};  // the settings' column
  ASSERT_EQ(open_device_port_field(person), "");
  testing::RawWsClient device(port);
  ASSERT_EQ(device.upgrade(), 101);
  ASSERT_TRUE(device.read_type("hello"));

  std::uint16_t new_port = testing::free_tcp_port();
  while (new_port == port)
    new_port = testing::free_tcp_port();
  person.clear_field();
  for (char digit : std::to_string(new_port))
    person.key(digit);
  ASSERT_TRUE(settles(person, column));
  // From the port field past the web port and its switch to Save and restart.
  for (char key : std::string("\t\t\t "))
    person.key(key);

  EXPECT_EQ(close_status(device), kGoingAway) << "no going-away close";
  EXPECT_TRUE(wait_for([&] { return testing::connect_loopback(new_port).valid(); }))
      << "not serving on the new port";
}

// Whether a listening socket could take the port now, as a restarted companion's would.
bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A program a button leaves running holds nothing of the companion's, not its device port:
// the companion starts again on the same port while that program still runs.
TEST_F(AppProcess, StartsAgainOnItsPortWhileAButtonsProgramRuns) {
  const std::string pid_file = (config.root() / "child.pid").string();
  const std::string fields = R"("id":"bg","label":"L","backgroundColor":"#000000",
      "actionType":"command","commandValue":"/bin/sleep 300 & echo $! > )" +
                             pid_file + "\"";
  config.write("layout.json", "{\"buttons\":[{" + fields + "}]}");
  pid_t left_running = -1;
  {
    Companion first({"--hidden"});
    ASSERT_TRUE(wait_for([&] { return serving(); }));
    testing::WsTestClient device(port);
    device.send(R"({"type":"press","payload":{)" + fields + "}}");
    ASSERT_TRUE(wait_for([&] {
      std::ifstream in(pid_file);
      return static_cast<bool>(in >> left_running);
    }));
  }
  EXPECT_TRUE(port_is_free(port)) << "the button's program holds the device port";
  Companion second({"--hidden"});
  EXPECT_TRUE(wait_for([&] { return serving(); }));
  ::kill(left_running, SIGKILL);
}

// Storage that an earlier build kept under the program's file name is taken over, not left
// behind with the user's page settings in it.
TEST_F(AppProcess, TakesOverPageStorageKeptUnderTheProgramName) {
  const auto share = config.root() / "home/.local/share";
  const auto program = std::filesystem::path(OSTREL_APP_BIN).filename();
  std::filesystem::create_directories(share / program / "localstorage");
  std::ofstream(share / program / "localstorage" / "marker") << "kept";
  Companion app({"--hidden"});
  ASSERT_TRUE(wait_for([&] { return serving(); }));
  const auto moved = share / "com.nordwyn.ostrel.app/localstorage/marker";
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(moved); }));
  EXPECT_FALSE(std::filesystem::exists(share / program));
  std::ifstream in(moved);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

TEST_F(AppProcess, NoConfigurationDirectoryEndsTheStart) {
  // A user the system does not know, with no HOME: no configuration directory.
  const std::string out = config.root() / "stderr.txt";
  // That user must still reach the X server: a copy of our X authority it may read, when the
  // server asks for one.
  std::filesystem::permissions(config.root(), std::filesystem::perms::all);
  std::string xauth_setting;
  if (const char* ours = std::getenv("XAUTHORITY")) {
    const std::string xauth = config.root() / "xauthority";
    std::filesystem::copy_file(ours, xauth);
    std::filesystem::permissions(xauth, std::filesystem::perms::all);
    xauth_setting = " XAUTHORITY=" + xauth;
  }
  const std::string command = "env -u XDG_CONFIG_HOME HOME=" + xauth_setting +
                              " setpriv --reuid=54321 --regid=54321 "
                              "--clear-groups " +
                              std::string(OSTREL_APP_BIN) + " 2>" + out + "; echo $?";
  const std::string status = run_command(command);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Failed to setup app: error encountered during setup hook: Failed to resolve "
                      "config dir: unknown path"),
            std::string::npos)
      << text;
  EXPECT_NE(status, "0\n");
}

}  // namespace
}  // namespace ostrel
