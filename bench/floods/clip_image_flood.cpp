// Flood: one device asks `clip_get` again as soon as each answer arrives while a PNG is on the
// clipboard; another device asks for the clipboard and presses a saved button now and then.
// Runs the real program on the display it is given (run it under xvfb-run), with a home,
// configuration and runtime directory of its own, and a GTK process of this bench owning the
// clipboard (an xclip owner was left stuck by a read of a large image that did not finish, and
// then answered no one).
//
//   clip_image_flood --companion PATH [--seconds N] [--image-mib M] [--expiry-wait S]
//
// Prints the program's resident memory before, at its peak, shortly after the flood and, with
// --expiry-wait, that many seconds later (once what the flood left has expired), the image
// reads answered, the other device's longest waits, and the answers that were no image (on
// Xvfb, reads of images past a few hundred kilobytes mostly come back "empty": the default
// size stays below that).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_services.hpp"
#include "private_home.hpp"
#include "support/process_memory.hpp"
#include "support/ws_test_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::testing::rss_mib;
using ostrel::testing::WsTestClient;

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void end_process(pid_t pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

// A PNG of about `mib` MiB: noise of four bits a channel, so that it neither shrinks to
// nothing nor is all incompressible.
std::vector<std::uint8_t> noise_png(double mib) {
  const auto side = static_cast<std::uint32_t>(std::sqrt(mib * 1024 * 1024 / 2.1));
  ostrel::RgbaImage image{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  std::mt19937 random(36);
  for (auto& byte : image.pixels)
    byte = static_cast<std::uint8_t>((random() & 0x0f) << 4);
  auto png = ostrel::pixbuf_codec().encode_png(image);
  if (!png)
    throw std::runtime_error(png.error());
  return std::move(*png);
}

// True once another client of the display sees image/png offered on the clipboard.
bool wait_for_clipboard_image() {
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::unique_ptr<FILE, decltype(&::pclose)> targets(
        ::popen("xclip -o -selection clipboard -t TARGETS 2>/dev/null", "r"), &::pclose);
    std::string text;
    char piece[256];
    while (targets && std::fgets(piece, sizeof piece, targets.get()) != nullptr)
      text += piece;
    if (text.find("image/png") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A process of its own that owns the clipboard with `png` as image/png until it is ended.
pid_t own_clipboard(const std::vector<std::uint8_t>& png) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  gtk_init(nullptr, nullptr);
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
  const auto serve = [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* bytes = static_cast<const std::vector<std::uint8_t>*>(data);
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes->data(),
                           static_cast<gint>(bytes->size()));
  };
  const auto lost = [](GtkClipboard*, gpointer) { gtk_main_quit(); };
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, kTargets, 1, serve, lost,
                                   const_cast<std::vector<std::uint8_t>*>(&png)))
    ::_exit(1);
  gtk_main();
  ::_exit(0);
}

struct Companion {
  pid_t pid = -1;
  std::filesystem::path root;
  std::uint16_t port = 0;

  ~Companion() {
    end_process(pid);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// A saved command button that appends a line to `log`: its press shows when it ran.
std::string logging_button(const std::filesystem::path& log) {
  return R"({"id":"mark","label":"M","backgroundColor":"#000000","actionType":"command",)"
         R"("commandValue":"echo pressed >> )" +
         log.string() + "\"}";
}

void start_companion(Companion& companion, const std::string& program) {
  companion.port = ostrel::testing::free_tcp_port();
  // The presses' log goes beside the home, whose name is known only once it is made.
  auto home = ostrel::bench::make_private_home("ostrel-clipflood", companion.port, "{}");
  companion.root = home.root;
  std::ofstream(home.config() / "layout.json")
      << R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[)"
      << logging_button(companion.root / "presses") << "]}]}]}";
  companion.pid = ostrel::bench::start_in_home(home, program, true);
  for (int attempt = 0; attempt < 120; ++attempt) {
    try {
      WsTestClient probe(companion.port);
      if (probe.read_type("hello", std::chrono::seconds(5)))
        return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  throw std::runtime_error("the companion did not start");
}

std::size_t line_count(const std::filesystem::path& path) {
  std::ifstream in(path);
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Resident memory once it holds still for 2 s, or after 20 s.
double settled_rss(pid_t pid) {
  double last = rss_mib(pid);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double now = rss_mib(pid);
    const bool settled = std::abs(now - last) < 0.5;
    last = now;
    if (settled)
      break;
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  int seconds = 60;
  double image_mib = 0.1;
  int expiry_wait = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : "0"; };
    if (arg == "--companion")
      program = value();
    else if (arg == "--seconds")
      seconds = std::stoi(value());
    else if (arg == "--image-mib")
      image_mib = std::stod(value());
    else if (arg == "--expiry-wait")
      expiry_wait = std::stoi(value());
  }
  if (program.empty() || std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "usage (on a display): %s --companion PATH [--seconds N] "
                 "[--image-mib M] [--expiry-wait S]\n",
                 argv[0]);
    return 2;
  }

  // The image is on the clipboard before the program starts, as when a user copied it.
  const auto png = noise_png(image_mib);
  const pid_t owner = own_clipboard(png);
  if (!wait_for_clipboard_image()) {
    std::fprintf(stderr, "the image never reached the clipboard\n");
    end_process(owner);
    return 1;
  }
  Companion companion;
  start_companion(companion, program);

  const pid_t pid = companion.pid;
  WsTestClient other(companion.port);
  // The first answer encodes the image (asked again until the clipboard offers it); the
  // level before is taken after it.
  std::optional<std::string> first;
  for (int attempt = 0; attempt < 100; ++attempt) {
    other.send(R"({"type":"clip_get","payload":{"reqId":"first"}})");
    first = other.read_type("clip_data", std::chrono::seconds(120));
    if (!first || first->find(R"("kind":"image")") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!first || first->find(R"("kind":"image")") == std::string::npos) {
    std::fprintf(stderr, "no image on the clipboard: %s\n", first.value_or("(no answer)").c_str());
    end_process(owner);
    return 1;
  }
  const double before = settled_rss(pid);

  std::atomic<bool> flooding{true};
  std::atomic<double> peak{before};
  std::thread sampler([&] {
    while (flooding) {
      peak = std::max(peak.load(), rss_mib(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::atomic<int> reads{0};
  std::atomic<int> other_answers{0};
  std::thread flooder([&] {
    WsTestClient device(companion.port);
    while (flooding) {
      device.send(R"({"type":"clip_get","payload":{"reqId":1}})");
      const auto answer = device.read_type("clip_data", std::chrono::seconds(120));
      if (!answer)
        break;
      if (answer->find(R"("kind":"image")") == std::string::npos) {
        if (other_answers++ == 0)
          std::fprintf(stderr, "not an image: %.300s\n", answer->c_str());
        continue;
      }
      ++reads;
    }
  });
  // The other device every 2 s: a clipboard read, then a press that appends a line.
  double worst_get_ms = 0;
  double worst_press_ms = 0;
  int unanswered = 0;
  const auto presses = companion.root / "presses";
  const std::string press = R"({"type":"press","payload":)" + logging_button(presses) + "}";
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    auto start = Clock::now();
    other.send(R"({"type":"clip_get","payload":{"reqId":"other"}})");
    if (other.read_type("clip_data", std::chrono::seconds(120)))
      worst_get_ms = std::max(worst_get_ms, since_ms(start));
    else
      ++unanswered;
    const std::size_t lines = line_count(presses);
    start = Clock::now();
    other.send(press);
    while (line_count(presses) == lines && Clock::now() - start < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (line_count(presses) > lines)
      worst_press_ms = std::max(worst_press_ms, since_ms(start));
    else
      ++unanswered;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  flooding = false;
  flooder.join();
  sampler.join();
  const double after = settled_rss(pid);
  std::optional<double> after_expiry;
  if (expiry_wait > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(expiry_wait));
    after_expiry = settled_rss(pid);
  }
  end_process(owner);

  std::printf(
      "\n| flood | reads | RSS before MiB | peak MiB | after MiB | after %d s MiB | "
      "other clip_get max ms | other press max ms | unanswered | not an image |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n",
      expiry_wait);
  std::printf(
      "| clip_get one at a time, %.1f MiB PNG, %d s | %d | %.0f | %.0f | %.0f | %s | %.0f "
      "| %.0f | %d | %d |\n",
      static_cast<double>(png.size()) / (1024 * 1024), seconds, reads.load(), before, peak.load(),
      after, after_expiry ? std::to_string(static_cast<int>(*after_expiry)).c_str() : "-",
      worst_get_ms, worst_press_ms, unanswered, other_answers.load());
  return 0;
}
