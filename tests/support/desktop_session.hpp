#pragma once
// A private X server and a private D-Bus session bus, started by the test itself so GTK and
// X11 tests never touch the machine's own desktop.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrel::testing {

// A child process that reports how to reach it on a pipe, stopped (SIGTERM) and reaped when
// the object goes.
class ReportingChild {
 public:
  // "{fd}" in an argument becomes the pipe's descriptor. Throws when the program cannot
  // start or reports nothing.
  ReportingChild(const std::string& program, std::vector<std::string> arguments);
  ~ReportingChild();
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  // The first line the child wrote on the pipe.
  const std::string& report() const { return report_; }
  pid_t pid() const { return pid_; }

 private:
  void stop();

  pid_t pid_ = -1;
  std::string report_;
};

// Xvfb on a free display number (it picks one itself and tells us). Extra arguments go to
// Xvfb, e.g. {"-extension", "XTEST"} for a server without XTEST.
class PrivateXServer {
 public:
  explicit PrivateXServer(std::vector<std::string> extra_arguments = {});
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  // The server's process, e.g. to stop it for a while (SIGSTOP, SIGCONT).
  pid_t pid() const { return child_.pid(); }

 private:
  ReportingChild child_;
  std::string display_;
};

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return child_.report(); }

 private:
  ReportingChild child_;
};

// A display number with no X server behind it.
std::string dead_display();

}  // namespace ostrel::testing
