#pragma once
// A private X server and session bus for a whole test binary, with GTK opened on them before
// the first test: GTK binds to one display for the life of the process, so the server has to
// outlive every test. Nothing another program runs on this machine (its windows, its pointer,
// its bus) reaches the tests, and the tests reach none of it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel::testing {

class PrivateXServer;
class PrivateSessionBus;

class PrivateDesktop final : public ::testing::Environment {
 public:
  // `xvfb_arguments` go to Xvfb as they are (e.g. a larger screen).
  explicit PrivateDesktop(std::vector<std::string> xvfb_arguments = {});
  ~PrivateDesktop() override;

  void SetUp() override;
  void TearDown() override;

  // ":N" once set up.
  const std::string& display() const { return display_; }

 private:
  std::vector<std::string> xvfb_arguments_;
  std::unique_ptr<PrivateXServer> x_server_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::string display_;
  struct Session;
  std::unique_ptr<Session> session_;
};

// Runs every main-loop source that is ready now, without waiting for more.
void drain_main_loop();

}  // namespace ostrel::testing
