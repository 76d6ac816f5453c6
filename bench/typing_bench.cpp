// Typing into the real window on a private X server, as a person at the keyboard would:
// 40 characters at 30 ms a key into a button's label, its icon search, a macro step's delay
// and its note, and into the two port fields of the settings, with a small and a large layout;
// then into the label again right after a save.
// Keystroke to paint is read from the window's pixels (the field's rectangle polled after each
// XTest key), never from the page's timers. Then 16 characters and a click on the next field 0.3 s
// after the last key: did every character land in its field (the page's stored draft holds exactly
// what was typed)?
// The web process's memory is reported too: a run with JSC_useJIT=0 in the environment weighs
// the script engine's JIT, which the program leaves on.
//   ostrel_typing_bench [--layout default|large] [--field NAME] [--rounds N] [--keys]
//                       [--damage] COMPANION_BIN
// --layout and --field pick one layout or field (a field's name as the table prints it),
// --rounds types each field's 40 characters N times (more keys for the tail), --keys prints
// every key's latency in order with the time it was sent on CLOCK_MONOTONIC, to line up with
// `perf record -k CLOCK_MONOTONIC -p PID` of the web process (its PID is printed at start);
// --damage adds under each key the rectangles the window repainted until the next was sent.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "support/child_process.hpp"
#include "support/damage_watcher.hpp"
#include "support/process_memory.hpp"
#include "support/process_tree.hpp"
#include "support/temp_config.hpp"
#include "support/window_typist.hpp"
#include "support/ws_test_client.hpp"
#include "support/xvfb_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ostrel::testing::WindowRect;
using ostrel::testing::WindowTypist;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 20ms) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done())
      return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

// Where things are in the 1280x768 window at the default text size, with the first tile
// selected (a shortcut button with one step, on a page of its own board).
struct Point {
  int x;
  int y;
};
constexpr Point kFirstTile{400, 270};
constexpr Point kFunctionTab{106, 348};
constexpr Point kStyleTab{250, 348};
constexpr Point kEditorBody{180, 600};
constexpr Point kEditorTitle{80, 88};
constexpr Point kSettingsButton{1250, 24};
constexpr Point kSettingsNetwork{319, 163};
constexpr Point kSettingsClose{998, 48};
constexpr WindowRect kSettingsColumn{430, 100, 590, 640};

// Where a field is: which tab of the button editor (the column scrolled to its top or its end),
// or the settings dialog scrolled to its network group.
enum class Place { style_tab, function_tab_end, settings_network };

struct Field {
  std::string name;
  Place place;
  WindowRect rect;      // the field's inside, watched for paints
  Point click;          // a click that puts the caret at the end of its text
  std::string typed;    // 40 characters
  std::string landing;  // 16 characters, then a click on the next field
  std::string stored;   // how the draft holds `landing` (settings: not stored)
  std::size_t next;     // index of the field clicked after `landing`
  // Typed right after a save: its first key marks the layout unsaved again, which shows the
  // grid panel's Save and Discard.
  bool after_save = false;
};

std::vector<Field> fields() {
  return {
      {"label",
       Place::style_tab,
       {40, 408, 280, 20},
       {300, 418},
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
       "Quickbrownfoxjum",
       R"("label":"Quickbrownfoxjum")",
       1},
      {"icon search",
       Place::style_tab,
       {40, 584, 280, 20},
       {300, 594},
       "volumeplaypausevolumeplaypausevolumeplay",
       "playpauseplaypau",
       "",
       0},
      {"step delay",
       Place::function_tab_end,
       {204, 397, 50, 18},
       {240, 405},
       "1234567890123456789012345678901234567890",
       "1500150015001500",
       R"("delayMs":1500150015001500)",
       3},
      {"note",
       Place::function_tab_end,
       {40, 638, 280, 46},
       {300, 660},
       "the quick brown fox jumps over a lazy do",
       "Macrostepsnoted.",
       R"("note":"Macrostepsnoted.")",
       2},
      // Checked as typed: each key may show or clear a message under the fields.
      {"settings port",
       Place::settings_network,
       {450, 206, 255, 20},
       {700, 216},
       "8089808980898089808980898089808980898089",
       "",
       "",
       5},
      {"settings web port",
       Place::settings_network,
       {733, 206, 155, 20},
       {885, 216},
       "9090909090909090909090909090909090909090",
       "",
       "",
       4},
      {"label after a save",
       Place::style_tab,
       {40, 408, 280, 20},
       {300, 418},
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
       "",
       "",
       0,
       true},
  };
}

// Polls one rectangle of the window from its own X connection and keeps each change of its
// pixels with the time it was seen.
class PaintWatcher {
 public:
  PaintWatcher(const std::string& display, const WindowRect& rect) : typist_(display), rect_(rect) {
    typist_.find("Ostrel Companion", 1000);
    thread_ = std::thread([this] { run(); });
  }
  ~PaintWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::pair<Clock::time_point, std::uint64_t>> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  void run() {
    std::optional<std::uint64_t> last;
    while (!stop_) {
      const auto hash = typist_.pixels(rect_);
      const auto seen = Clock::now();
      if (hash && hash != last) {
        std::lock_guard lock(mutex_);
        changes_.emplace_back(seen, *hash);
        last = hash;
      }
      std::this_thread::sleep_for(500us);
    }
  }

  WindowTypist typist_;
  WindowRect rect_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::uint64_t>> changes_;
  std::thread thread_;
};

// Every rectangle the window repaints, with the time it was seen (polled from its own X
// connection), to tell what a slow key made the web process paint.
class DamageLog {
 public:
  explicit DamageLog(const std::string& display) : watcher_(display) {
    watcher_.take();  // the whole screen, reported once when watching starts
    thread_ = std::thread([this] { run(); });
  }
  ~DamageLog() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::pair<Clock::time_point, WindowRect>> rects() {
    std::lock_guard lock(mutex_);
    return rects_;
  }

 private:
  void run() {
    while (!stop_) {
      const auto rects = watcher_.take();
      const auto seen = Clock::now();
      if (!rects.empty()) {
        std::lock_guard lock(mutex_);
        for (const auto& r : rects)
          rects_.emplace_back(seen, r);
      }
      std::this_thread::sleep_for(500us);
    }
  }

  ostrel::testing::DamageWatcher watcher_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, WindowRect>> rects_;
  std::thread thread_;
};

// The rectangle's pixels once they have stayed the same for `quiet` (none after `limit`).
std::optional<std::uint64_t> settled(WindowTypist& typist, const WindowRect& rect,
                                     std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto last = typist.pixels(rect);
  auto since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    const auto now = typist.pixels(rect);
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return last;
    }
  }
  return std::nullopt;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The web process's memory once typing is over, in MiB: what it wrote itself (the JIT's code
// and buffers among it) and its peak resident size.
struct WebMemory {
  double private_dirty_mb = 0;
  double peak_rss_mb = 0;
};

// The program's web process: the first "WebKitWebProces" in its tree.
std::optional<pid_t> web_process(pid_t program) {
  for (pid_t pid : ostrel::testing::process_tree(program)) {
    if (read_text("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) == 0)
      return pid;
  }
  return std::nullopt;
}

std::optional<WebMemory> web_process_memory(pid_t program) {
  const auto pid = web_process(program);
  if (!pid)
    return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(*pid);
  WebMemory memory;
  std::istringstream rollup(read_text(dir + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Private_Dirty:", 0) == 0)
      memory.private_dirty_mb = std::stod(line.substr(14)) / 1024.0;
  }
  memory.peak_rss_mb = static_cast<double>(ostrel::testing::status_kib(*pid, "VmHWM:")) / 1024.0;
  return memory;
}

struct FieldFigures {
  std::vector<double> latencies_ms;
  int unpainted = 0;
  // Each key in the order sent: when (CLOCK_MONOTONIC, s) and its latency (none: never painted).
  std::vector<std::pair<double, std::optional<double>>> keys;
  // With --damage: every repainted rectangle while typing, when it was seen (CLOCK_MONOTONIC, s).
  std::vector<std::pair<double, WindowRect>> damage;
};

double monotonic_seconds(Clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

class Session {
 public:
  Session(const std::string& companion, const std::string& layout_json)
      : xvfb_({"-screen", "0", "1280x800x24"}), display_env_(xvfb_.display().c_str()) {
    const std::uint16_t port = ostrel::testing::free_tcp_port();
    config_.write("server.json", R"({"wsPort":)" + std::to_string(port) +
                                     R"(,"webEnabled":false,"webPort":8090})");
    config_.write("layout.json", layout_json);
    companion_ = std::make_unique<ostrel::testing::ChildProcess>(ostrel::testing::ChildOptions{
        .argv = {companion}, .discard_output = true, .grace_before_kill = 5s});
    typist_ = std::make_unique<WindowTypist>(xvfb_.display());
  }

  bool start() {
    if (!wait_until([&] { return typist_->attach("Ostrel Companion", 1000); }, 120s))
      return false;
    // The page has painted its grid, and the layout arrived (the first tile is drawn).
    if (!wait_until([&] { return typist_->colours({360, 240, 900, 500}, 12) >= 12; }, 120s))
      return false;
    settled(*typist_, {0, 0, typist_->width(), typist_->height()}, 1500ms, 120s);
    typist_->click(kFirstTile.x, kFirstTile.y);
    return settled(*typist_, {20, 150, 320, 600}, 800ms, 60s).has_value();
  }

  // The field's tab, with the editor column scrolled to its top or its end; or the settings
  // at their network group.
  void show(const Field& field) {
    if (field.place == Place::settings_network) {
      if (settings_open_)
        return;
      typist_->click(kSettingsButton.x, kSettingsButton.y);
      settled(*typist_, kSettingsColumn, 500ms, 120s);
      typist_->click(kSettingsNetwork.x, kSettingsNetwork.y);
      settled(*typist_, kSettingsColumn, 500ms, 120s);
      settings_open_ = true;
      return;
    }
    if (settings_open_) {
      typist_->click(kSettingsClose.x, kSettingsClose.y);
      settled(*typist_, {0, 0, typist_->width(), typist_->height()}, 500ms, 120s);
      settings_open_ = false;
    }
    scroll(-40);
    typist_->click(field.place == Place::style_tab ? kStyleTab.x : kFunctionTab.x, kStyleTab.y);
    settled(*typist_, {20, 150, 320, 600}, 500ms, 120s);
    if (field.place == Place::function_tab_end)
      scroll(40);
  }

  void scroll(int clicks) {
    typist_->wheel(kEditorBody.x, kEditorBody.y, clicks);
    settled(*typist_, {20, 150, 320, 600}, 500ms, 120s);
  }

  // Slowly: the pixels after each character, to know later which state a frame shows.
  std::map<std::uint64_t, std::size_t> states(const Field& field, const std::string& text) {
    std::map<std::uint64_t, std::size_t> shown;
    auto before = settled(*typist_, field.rect, 300ms, 120s);
    if (before)
      shown[*before] = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      typist_->key(text[i]);
      wait_until([&] { return typist_->pixels(field.rect) != before; }, 120s, 2ms);
      before = settled(*typist_, field.rect, 150ms, 120s);
      if (before)
        shown[*before] = i + 1;
    }
    return shown;
  }

  void focus_empty(const Field& field) {
    typist_->click(field.click.x, field.click.y);
    typist_->clear_field();
    settled(*typist_, field.rect, 300ms, 120s);
  }

  FieldFigures timed(const Field& field, bool damage) {
    focus_empty(field);
    const auto shown = states(field, field.typed);
    focus_empty(field);
    if (field.after_save)
      save(field);
    std::optional<DamageLog> damage_log;
    if (damage)
      damage_log.emplace(xvfb_.display());
    PaintWatcher watcher(xvfb_.display(), field.rect);
    std::vector<Clock::time_point> sent;
    auto next = Clock::now();
    for (char c : field.typed) {
      std::this_thread::sleep_until(next);
      sent.push_back(Clock::now());
      typist_->key(c);
      typist_->sync();
      next += 30ms;
    }
    // Until the field shows the whole text, or 60 s.
    const auto whole = field.typed.size();
    wait_until(
        [&] {
          const auto changes = watcher.changes();
          if (changes.empty())
            return false;
          const auto it = shown.find(changes.back().second);
          return it != shown.end() && it->second >= whole;
        },
        60s);
    FieldFigures figures;
    const auto changes = watcher.changes();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      std::optional<double> latency;
      for (const auto& [when, hash] : changes) {
        const auto it = shown.find(hash);
        if (when >= sent[i] && it != shown.end() && it->second >= i + 1) {
          latency = std::chrono::duration<double, std::milli>(when - sent[i]).count();
          break;
        }
      }
      if (latency)
        figures.latencies_ms.push_back(*latency);
      else
        ++figures.unpainted;
      figures.keys.emplace_back(monotonic_seconds(sent[i]), latency);
    }
    if (damage_log) {
      for (const auto& [when, rect] : damage_log->rects())
        figures.damage.emplace_back(monotonic_seconds(when), rect);
    }
    return figures;
  }

  // Ctrl+S with no field focused (the editor's keys leave typing alone), then the caret back
  // in the field.
  void save(const Field& field) {
    typist_->click(kEditorTitle.x, kEditorTitle.y);
    settled(*typist_, {0, 0, typist_->width(), typist_->height()}, 300ms, 120s);
    typist_->control_key('s');
    settled(*typist_, {0, 0, typist_->width(), typist_->height()}, 500ms, 120s);
    typist_->click(field.click.x, field.click.y);
    settled(*typist_, field.rect, 300ms, 120s);
  }

  // 16 characters, a click on the next field 0.3 s after the last one.
  void landing(const Field& field, const Field& next) {
    focus_empty(field);
    auto at = Clock::now();
    for (char c : field.landing) {
      std::this_thread::sleep_until(at);
      typist_->key(c);
      at += 30ms;
    }
    std::this_thread::sleep_until(at - 30ms + 300ms);
    typist_->click(next.click.x, next.click.y);
    typist_->sync();
  }

  // Whether the page's storage holds `text` (as WebKit keeps it: UTF-16) within `limit`.
  bool stored(const std::string& text, std::chrono::milliseconds limit) {
    std::string wide;
    for (char c : text) {
      wide += c;
      wide += '\0';
    }
    const auto storage = config_.root() / "home/.local/share/com.nordwyn.ostrel.app";
    return wait_until(
        [&] {
          std::error_code ec;
          for (auto it = std::filesystem::recursive_directory_iterator(storage, ec);
               !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec))
              continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), {});
            if (content.find(wide) != std::string::npos || content.find(text) != std::string::npos)
              return true;
          }
          return false;
        },
        limit, 200ms);
  }

  std::optional<WebMemory> web_memory() const { return web_process_memory(companion_->pid()); }
  pid_t companion_pid() const { return companion_->pid(); }

  void wait_until_caught_up() {
    typist_->click(kEditorTitle.x, kEditorTitle.y);
    settled(*typist_, {0, 0, typist_->width(), typist_->height()}, 3s, 10min);
  }

 private:
  ostrel::testing::XvfbServer xvfb_;
  ostrel::testing::ScopedDisplayEnv display_env_;
  ostrel::testing::TempConfig config_;
  std::unique_ptr<ostrel::testing::ChildProcess> companion_;
  std::unique_ptr<WindowTypist> typist_;
  bool settings_open_ = false;
};

std::string button_json(const std::string& id, int index, int x, int y, int w, int h,
                        bool with_step) {
  static const char* const kIcons[] = {
      "lucide:copy",     "lucide:clipboard", "lucide:camera",   "lucide:search", "lucide:play",
      "lucide:volume-2", "lucide:lock",      "lucide:terminal", "mdi:home",      "mdi:star"};
  std::ostringstream out;
  out << R"({"id":")" << id << R"(","label":"Button )" << index << R"(","icon":")"
      << kIcons[index % 10] << R"(","backgroundColor":"#334155","actionType":"shortcut",)"
      << R"("shortcutValue":"Ctrl+C","note":"note of button )" << index << R"(","x":)" << x
      << R"(,"y":)" << y << R"(,"w":)" << w << R"(,"h":)" << h;
  if (with_step)
    out << R"(,"steps":[{"actionType":"shortcut","shortcutValue":"Ctrl+V","delayMs":0}])";
  out << "}";
  return out.str();
}

// The nine buttons of a first start, the first with a step.
std::string default_layout() {
  std::string buttons;
  const char* const labels[] = {"Copy",      "Paste",       "Screenshot", "Search", "Play/Pause",
                                "Volume up", "Volume down", "Terminal",   "Lock"};
  for (int i = 0; i < 9; ++i) {
    std::string b =
        button_json("btn_" + std::to_string(i + 1), i, (i % 4) * 3, (i / 4) * 3, 3, 3, i == 0);
    const auto at = b.find("Button " + std::to_string(i));
    b.replace(at, ("Button " + std::to_string(i)).size(), labels[i]);
    buttons += (i ? "," : "") + b;
  }
  return R"({"activeBoardId":"board_1","boards":[{"id":"board_1","name":"Board 1","rows":9,)"
         R"("cols":12,"gridUnit":3,"pages":[{"id":"page_1","name":"Page 1","buttons":[)" +
         buttons + "]}]}]}";
}

// Ten boards of 100 buttons each, every button with a label, an icon and a note.
std::string large_layout() {
  std::string boards;
  for (int board = 0; board < 10; ++board) {
    std::string buttons;
    for (int i = 0; i < 100; ++i) {
      buttons += (i ? "," : "") + button_json("b" + std::to_string(board) + "_" + std::to_string(i),
                                              board * 100 + i, (i % 10) * 3, i / 10, 3, 1, i == 0);
    }
    boards += (board ? "," : "");
    boards += R"({"id":"board_)" + std::to_string(board + 1) + R"(","name":"Board )" +
              std::to_string(board + 1) +
              R"(","rows":10,"cols":30,"gridUnit":3,"pages":[{"id":"page_)" +
              std::to_string(board + 1) + R"(","name":"Page 1","buttons":[)" + buttons + "]}]}";
  }
  return R"({"activeBoardId":"board_1","boards":[)" + boards + "]}";
}

struct Options {
  std::string companion;
  std::string layout;  // empty: both
  std::string field;   // empty: all
  int rounds = 1;
  bool keys = false;
  bool damage = false;
};

struct LayoutFigures {
  std::vector<FieldFigures> fields;  // one per field run, in the order of `fields()`
  std::vector<bool> landed;
  std::optional<WebMemory> web_memory;
  bool started = false;
};

void print_keys(const std::string& name, const FieldFigures& figures) {
  std::cout << "keys of " << name << " (sent at CLOCK_MONOTONIC s, ms to paint):\n";
  auto damage = figures.damage.begin();
  for (std::size_t i = 0; i < figures.keys.size(); ++i) {
    const auto& [sent, latency] = figures.keys[i];
    std::cout << "  " << i + 1 << " " << std::fixed << std::setprecision(3) << sent << " ";
    if (latency)
      std::cout << std::setprecision(1) << *latency << "\n";
    else
      std::cout << "never\n";
    // The rectangles repainted from this key until the next one was sent.
    const double until =
        i + 1 < figures.keys.size() ? figures.keys[i + 1].first : figures.keys[i].first + 1.0;
    for (; damage != figures.damage.end() && damage->first < until; ++damage) {
      const auto& [when, r] = *damage;
      std::cout << "      +" << std::setprecision(1) << (when - sent) * 1000.0 << " ms " << r.width
                << "x" << r.height << "+" << r.x << "+" << r.y << "\n";
    }
  }
  std::cout.unsetf(std::ios::floatfield);
  std::cout << std::setprecision(6);
}

LayoutFigures run(const Options& options, const std::string& layout) {
  LayoutFigures figures;
  Session session(options.companion, layout);
  if (!session.start())
    return figures;
  figures.started = true;
  if (const auto pid = web_process(session.companion_pid()))
    std::cerr << "  web process " << *pid << "\n";
  const auto all = fields();
  const auto chosen = [&](const Field& field) {
    return options.field.empty() || options.field == field.name;
  };
  for (const auto& field : all) {
    FieldFigures merged;
    if (chosen(field)) {
      session.show(field);
      for (int round = 0; round < options.rounds; ++round) {
        auto once = session.timed(field, options.damage);
        if (options.keys)
          print_keys(field.name, once);
        merged.latencies_ms.insert(merged.latencies_ms.end(), once.latencies_ms.begin(),
                                   once.latencies_ms.end());
        merged.unpainted += once.unpainted;
        merged.keys.insert(merged.keys.end(), once.keys.begin(), once.keys.end());
      }
      std::cerr << "  " << field.name << ": " << merged.latencies_ms.size() << " keys painted\n";
    }
    figures.fields.push_back(std::move(merged));
  }
  // The label's characters checked through the storage; the search's through the label
  // it is followed by, which must keep exactly its own.
  for (std::size_t i : {0, 1, 2, 3}) {
    const auto& field = all[i];
    if (!chosen(field))
      continue;
    session.show(field);
    session.landing(field, all[field.next]);
  }
  // Once the page has caught up with every key (a click on the editor's title leaves no
  // caret blinking), the draft is stored a moment later.
  session.wait_until_caught_up();
  figures.web_memory = session.web_memory();
  for (const auto& field : all) {
    figures.landed.push_back(!chosen(field) || field.stored.empty() ||
                             session.stored(field.stored, 60s));
  }
  return figures;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--layout" && has_value)
      options.layout = argv[++i];
    else if (arg == "--field" && has_value)
      options.field = argv[++i];
    else if (arg == "--rounds" && has_value)
      options.rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--keys")
      options.keys = true;
    else if (arg == "--damage")
      options.keys = options.damage = true;
    else if (arg.rfind("--", 0) != 0 && options.companion.empty())
      options.companion = arg;
    else
      return std::nullopt;
  }
  if (options.companion.empty() ||
      (!options.layout.empty() && options.layout != "default" && options.layout != "large"))
    return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: ostrel_typing_bench [--layout default|large] [--field NAME] "
                 "[--rounds N] [--keys] [--damage] COMPANION_BIN\n";
    return 2;
  }
  struct Layout {
    std::string key;
    std::string name;
    std::string json;
  };
  const Layout layouts[] = {{"default", "default layout", default_layout()},
                            {"large", "10 boards x 100 buttons", large_layout()}};
  const auto all = fields();
  for (const auto& [key, name, layout] : layouts) {
    if (!options->layout.empty() && options->layout != key)
      continue;
    std::cerr << name << "\n";
    const LayoutFigures figures = run(*options, layout);
    if (!figures.started) {
      std::cout << name << ": the window did not come up\n";
      continue;
    }
    std::cout << "| " << name
              << " | p50 ms | p95 ms | keys never painted | every character in its field |\n"
              << "|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < figures.fields.size(); ++i) {
      const auto& f = figures.fields[i];
      if (!options->field.empty() && options->field != all[i].name)
        continue;
      std::cout << "| " << all[i].name << " | " << ostrel::bench::percentile(f.latencies_ms, 0.5)
                << " | " << ostrel::bench::percentile(f.latencies_ms, 0.95) << " | " << f.unpainted
                << " | "
                << (all[i].place == Place::settings_network || all[i].after_save ? "(not checked)"
                    : all[i].stored.empty()                                      ? "(see label)"
                    : figures.landed[i]                                          ? "yes"
                                                                                 : "NO")
                << " |\n";
    }
    if (figures.web_memory) {
      std::cout << "\nweb process after typing: " << figures.web_memory->private_dirty_mb
                << " MB private dirty, " << figures.web_memory->peak_rss_mb << " MB peak RSS\n";
    }
    std::cout << "\n";
  }
  return 0;
}
