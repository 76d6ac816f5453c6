#pragma once
// A private Xvfb for one test process: started on an unused display number, ready once it
// has reported that number through -displayfd, stopped by its process id when the object
// goes away. It never resets: a server that resets whenever its last client leaves drops the
// connections that arrive meanwhile, and tests connect and disconnect all the time.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrel::testing {

class XvfbServer {
 public:
  // `extra_args` go to Xvfb as they are (e.g. {"-extension", "XTEST"} to leave XTEST out).
  explicit XvfbServer(const std::vector<std::string>& extra_args = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"; empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Sets DISPLAY (or unsets it for nullptr) for the life of the object.
class ScopedDisplayEnv {
 public:
  explicit ScopedDisplayEnv(const char* display);
  ~ScopedDisplayEnv();
  ScopedDisplayEnv(const ScopedDisplayEnv&) = delete;
  ScopedDisplayEnv& operator=(const ScopedDisplayEnv&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace ostrel::testing
