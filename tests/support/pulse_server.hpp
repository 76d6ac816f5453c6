#pragma once
// A private PulseAudio server with one null sink ("ostrel_test") as its default, in a
// folder of its own (runtime dir, home, socket), so parallel tests never meet. While it
// lives, PULSE_SERVER points this process (and its children) at it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

class PrivatePulseServer {
 public:
  // Throws std::runtime_error (with the server's log) when it does not come up.
  PrivatePulseServer();
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }

  // pactl against this server: its standard output; throws when it fails.
  std::string pactl(const std::vector<std::string>& args) const;

  // A stereo null sink `name` at `rate` Hz, made the default output; throws when it fails.
  void add_default_sink(const std::string& name, unsigned rate = 48000) const;

 private:
  void wait_until_ready(const std::string& log);
  void stop();

  std::filesystem::path dir_;
  std::string address_;
  std::string pactl_;
  pid_t pid_ = -1;
  std::optional<std::string> saved_server_;
};

// The absolute path of `program` on the current PATH; throws when there is none.
std::string find_on_path(const std::string& program);

}  // namespace ostrel::testing
