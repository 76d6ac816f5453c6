/*
 * Gives the display tests real peers to talk to: xclip processes that own or read the X clipboard,
 * and a plain HTTP client on loopback. Waits for xclip go through while_pumping, so the main loop
 * of this process keeps running and can serve clipboard requests meanwhile. The clipboard services
 * are registered as a global test environment, so they are in place before the first test.
 */
#include "clip_peers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "shell/clipboard_services.hpp"
#include "support/child_process.hpp"

extern char** environ;

namespace ostrel::testing {

namespace {

// The program's clipboard services, as it installs them at start.
class ClipboardServices final : public ::testing::Environment {
 public:
  void SetUp() override { install_clipboard_services(); }
};

// Registered during static initialisation, ahead of the test run; googletest takes ownership of
// the object.
[[maybe_unused]] ::testing::Environment* const kClipboardServices =
    ::testing::AddGlobalTestEnvironment(new ClipboardServices);

}  // namespace

// Never blocks in GLib: when nothing was ready it sleeps 2 ms, so a caller's loop does not spin.
void pump_main_loop_once() {
  if (!g_main_context_iteration(nullptr, FALSE))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string http_exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                          bool keep_open) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // Write errors are dropped because the server may answer and close before every piece is sent;
  // what it answered is still read.
  boost::system::error_code ignored;
  for (const auto& piece : pieces)
    asio::write(socket, asio::buffer(piece), ignored);
  if (!keep_open)
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  std::string answer;
  // Reads until the connection ends, which is reported as an error too; the bytes received before
  // it stay in the answer.
  asio::read(socket, asio::dynamic_buffer(answer), ignored);
  return answer;
}

std::string http_body(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string http_status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

namespace {

std::string clipboard_targets() {
  std::string output;
  run_command({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, &output);
  return output;
}

}  // namespace

XclipOwner::XclipOwner(const std::filesystem::path& file, const std::string& target) {
  const std::string path = file.string();
  // With -quiet xclip stays in the foreground, so the spawned pid is the clipboard's owner and can
  // be ended by the destructor.
  std::vector<std::string> args = {"xclip",  "-selection", "clipboard", "-i",
                                   "-quiet", "-t",         target,      path};
  // Points into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("xclip cannot start");
  pid_ = pid;
  // Owned once another client sees the target offered.
  const bool owned = while_pumping([&] {
    // 3000 attempts 10 ms apart allow at least 30 seconds.
    for (int attempt = 0; attempt < 3000; ++attempt) {
      if (clipboard_targets().find(target) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  });
  if (!owned)
    throw std::runtime_error("xclip never owned the clipboard");
}

XclipOwner::~XclipOwner() {
  ::kill(pid_, SIGTERM);
  // Waits until xclip is gone, so the next owner does not overlap with it.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string xclip_read(const std::string& target) {
  // If this process owns the clipboard, xclip gets its answer from the main loop, which therefore
  // has to run during the read.
  return while_pumping([target] {
    std::string output;
    run_command({"xclip", "-selection", "clipboard", "-o", "-t", target}, &output);
    return output;
  });
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace ostrel::testing
