#pragma once
// One running companion per user. The first launch takes a lock file and listens on a Unix
// socket beside it; a later launch finds the lock taken, connects, hands over its arguments
// and working directory, waits for the running one to take them, and should then exit 0.
//
// Both files live in $XDG_RUNTIME_DIR (per user, mode 0700), else in
// /tmp/<identifier>-<uid> made with mode 0700, and are named after the bundle identifier.
// The lock (flock) is what decides who runs: the kernel drops it when its holder dies, so a
// socket file left behind by a crash is simply replaced by the next launch.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/expected.hpp"
#include "core/unique_fd.hpp"

namespace ostrel {

struct Launch {
  std::vector<std::string> arguments;  // the program name first, as the process got them
  std::filesystem::path working_directory;
};

// Called on the listener's own thread, once per later launch; the caller marshals to its
// main thread. The later launch waits until this returns, so it must be quick.
using LaunchCallback = std::function<void(Launch)>;

struct SingleInstanceSettings {
  std::string identifier;
  // Where the socket and the lock live; empty: the per-user folder described above.
  std::filesystem::path runtime_dir;
};

struct InstanceClaim;

// Becomes the running instance, or hands `this_launch` to the one that runs. An error means
// neither worked (for example an unusable runtime folder, or a running instance that did not
// answer within a few seconds).
Expected<InstanceClaim, std::string> claim_single_instance(const SingleInstanceSettings& settings,
                                                           const Launch& this_launch,
                                                           LaunchCallback on_launch);

// The running instance's side: listens until destroyed, then removes its socket file and
// releases the lock.
class InstanceListener {
 public:
  // Only claim_single_instance makes one.
  class Key {
    Key() = default;
    friend Expected<InstanceClaim, std::string> claim_single_instance(const SingleInstanceSettings&,
                                                                      const Launch&,
                                                                      LaunchCallback);
  };
  InstanceListener(Key, std::filesystem::path socket_path, UniqueFd lock, UniqueFd listener,
                   UniqueFd stop, LaunchCallback callback);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void serve();

  std::filesystem::path socket_path_;
  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd stop_;
  LaunchCallback callback_;
  std::thread thread_;
};

struct InstanceClaim {
  // Set when this process is now the running instance.
  std::unique_ptr<InstanceListener> listener;
  // The launch went to the running instance; this process should exit with status 0.
  bool handed_over() const { return listener == nullptr; }
};

// This process's own launch: its original arguments and its working directory.
Expected<Launch, std::string> current_launch();

}  // namespace ostrel
