#include "press_floods.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/process_memory.hpp"
#include "support/raw_ws_client.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A macro of one `page` step after 300 ms: it runs nothing here, and its runs end quickly.
constexpr const char* kPageStepMacro =
    R"({"id":"pagestep","label":"P","backgroundColor":"#000000","actionType":"page",)"
    R"("steps":[{"actionType":"page","delayMs":300}]})";
// A macro whose step waits a minute: each run holds its place that long.
constexpr const char* kMinuteMacro =
    R"({"id":"minute","label":"M","backgroundColor":"#000000","actionType":"page",)"
    R"("steps":[{"actionType":"page","delayMs":60000}]})";
// The other device's button: a switch to a board that does not exist, whose failure every
// device is told of, so that the press is answered.
constexpr const char* kAnsweredButton =
    R"({"id":"answered","label":"A","backgroundColor":"#000000","actionType":"board",)"
    R"("boardId":"nowhere"})";
constexpr auto kAnswerWithin = 10s;

std::string press_of(const char* button) {
  return std::string(R"({"type":"press","payload":)") + button + "}";
}

// Frames as a device sends them: masked (with a key of zeros, which leaves the bytes as they
// are), `count` times the same text back to back.
std::string masked_frames(const std::string& text, int count) {
  std::string frame = "\x81";
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((text.size() >> 8) & 0xff);
    frame += static_cast<char>(text.size() & 0xff);
  }
  frame += std::string(4, '\0');
  frame += text;
  std::string frames;
  frames.reserve(frame.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    frames += frame;
  return frames;
}

// One connection pressing as fast as its socket takes the frames, reading whatever comes back.
class Flooder {
 public:
  static constexpr int kBatch = 256;

  Flooder(std::uint16_t port, const std::string& press)
      : client_(std::make_unique<testing::RawWsClient>(port)) {
    if (client_->upgrade() != 101)
      throw std::runtime_error("a flooding device was not let in");
    const int fd = client_->fd();
    reader_ = std::thread([fd] {
      char buffer[64 * 1024];
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    });
    writer_ = std::thread([this, fd, batch = masked_frames(press, kBatch)] {
      while (!stop_) {
        std::size_t at = 0;
        while (at < batch.size()) {
          const auto sent = ::send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
          if (sent <= 0)
            return;
          at += static_cast<std::size_t>(sent);
        }
        presses_ += kBatch;
      }
    });
  }
  ~Flooder() { stop(); }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  void stop() {
    stop_ = true;
    if (client_)
      ::shutdown(client_->fd(), SHUT_RDWR);
    if (writer_.joinable())
      writer_.join();
    if (reader_.joinable())
      reader_.join();
    client_.reset();
  }
  std::uint64_t presses() const { return presses_; }

 private:
  std::unique_ptr<testing::RawWsClient> client_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> presses_{0};
  std::thread reader_;
  std::thread writer_;
};

// The device of another host: presses its button and asks for the clipboard every half second.
class OtherDevice {
 public:
  explicit OtherDevice(std::uint16_t port)
      : port_(port), device_(connect()), thread_([this] { probe(); }) {}
  ~OtherDevice() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  Answers press;
  Answers clip_get;

 private:
  std::unique_ptr<testing::WsTestClient> connect() const {
    return std::make_unique<testing::WsTestClient>(port_, std::nullopt, "127.0.0.2");
  }

  void ask(Answers& answers, const std::string& request, const std::string& reply) {
    ++answers.asked;
    try {
      if (!answered(request, reply, answers))
        device_ = connect();  // a connection that timed out is closed: the next asks afresh
    } catch (const std::exception&) {
    }
  }

  bool answered(const std::string& request, const std::string& reply, Answers& answers) {
    const auto start = Clock::now();
    device_->send(request);
    // Other texts may keep coming: the answer must come within the time, however many do.
    const std::string prefix = R"({"type":")" + reply + '"';
    for (;;) {
      const auto left = kAnswerWithin - (Clock::now() - start);
      if (left <= Clock::duration::zero())
        return false;
      const auto text =
          device_->read(std::chrono::duration_cast<std::chrono::milliseconds>(left) + 1ms);
      if (!text)
        return false;
      if (text->starts_with(prefix))
        break;
    }
    ++answers.answered;
    answers.slowest_ms =
        std::max(answers.slowest_ms,
                 std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return true;
  }

  void probe() {
    ask(clip_get, R"({"type":"clip_set","payload":{"reqId":0,"text":"other"}})", "clip_ack");
    clip_get = Answers{};
    for (int request = 1; !stop_; ++request) {
      ask(press, press_of(kAnsweredButton), "toast");
      ask(clip_get, R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(request) + "}}",
          "clip_data");
      std::this_thread::sleep_for(500ms);
    }
  }

  std::uint16_t port_;
  std::unique_ptr<testing::WsTestClient> device_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Resident memory once it stops falling for 2 s, or after 30 s.
double settled_rss(pid_t pid) {
  double level = testing::rss_mib(pid);
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(2s);
    const double now = testing::rss_mib(pid);
    const bool settled = now >= level - 0.5;
    level = std::min(level, now);
    if (settled)
      break;
  }
  return level;
}

PressFloodRow run_press_flood(const std::string& name, std::uint16_t port, pid_t pid,
                              const char* button, int connections, Clock::duration pressing,
                              Clock::duration runs_last) {
  PressFloodRow row;
  row.name = name;
  row.rss_before_mib = settled_rss(pid);
  testing::reset_peak_rss(pid);
  {
    OtherDevice other(port);
    std::vector<std::unique_ptr<Flooder>> flooders;
    for (int i = 0; i < connections; ++i)
      flooders.push_back(std::make_unique<Flooder>(port, press_of(button)));
    std::this_thread::sleep_for(pressing);
    for (auto& flooder : flooders) {
      flooder->stop();
      row.presses += flooder->presses();
    }
    // The other device goes on until the flood's work has been read, then the runs end.
    std::this_thread::sleep_for(2s);
    other.finish();
    row.press = other.press;
    row.clip_get = other.clip_get;
  }
  std::this_thread::sleep_for(runs_last);
  row.rss_peak_mib = static_cast<double>(testing::status_kib(pid, "VmHWM:")) / 1024.0;
  row.rss_after_mib = settled_rss(pid);
  row.alive = ::kill(pid, 0) == 0 && testing::rss_mib(pid) > 0;
  return row;
}

std::chrono::milliseconds scaled(std::chrono::seconds time, double scale) {
  return std::chrono::milliseconds(
      static_cast<long>(static_cast<double>(time.count()) * 1000 * scale));
}

}  // namespace

std::string press_flood_buttons() {
  return std::string(",") + kPageStepMacro + "," + kMinuteMacro + "," + kAnsweredButton;
}

std::vector<PressFloodRow> press_floods(std::uint16_t port, pid_t pid, double scale,
                                        std::optional<std::size_t> only) {
  // A program just started is still loading its page: first its memory holds still for 2 s.
  for (double level = testing::rss_mib(pid), i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(2s);
    const double now = testing::rss_mib(pid);
    if (std::abs(now - level) < 0.5)
      break;
    level = now;
  }
  struct Flood {
    const char* name;
    const char* button;
    int connections;
    std::chrono::seconds pressing;
    std::chrono::seconds runs_last;
  };
  const Flood floods[] = {
      {"page-step macro, 2 connections", kPageStepMacro, 2, 40s, 1s},
      {"page-step macro, 4 connections", kPageStepMacro, 4, 60s, 1s},
      {"60 s macro, 5 connections of one host", kMinuteMacro, 5, 30s, 62s},
  };
  std::vector<PressFloodRow> rows;
  for (std::size_t i = 0; i < std::size(floods); ++i) {
    if (only && *only != i)
      continue;
    const auto& flood = floods[i];
    rows.push_back(run_press_flood(flood.name, port, pid, flood.button, flood.connections,
                                   scaled(flood.pressing, scale), flood.runs_last));
    if (!rows.back().alive)
      break;
  }
  return rows;
}

void print_press_flood_rows(const std::vector<PressFloodRow>& rows) {
  const auto answers = [](const Answers& a) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f (%d/%d)", a.slowest_ms, a.answered, a.asked);
    return std::string(text);
  };
  std::printf(
      "\n| press flood | presses | RSS before MiB | peak MiB | after MiB | other device's "
      "press: slowest ms (answered/asked) | its clip_get | companion |\n"
      "|---|---|---|---|---|---|---|---|\n");
  for (const auto& row : rows) {
    std::printf("| %s | %llu | %.0f | %.0f | %.0f | %s | %s | %s |\n", row.name.c_str(),
                static_cast<unsigned long long>(row.presses), row.rss_before_mib, row.rss_peak_mib,
                row.rss_after_mib, answers(row.press).c_str(), answers(row.clip_get).c_str(),
                row.alive ? "alive" : "GONE");
  }
}

}  // namespace ostrel::bench
