#include "desktop_environment.hpp"

#include "support/private_desktop.hpp"

namespace ostrel::testing {

namespace {

// gtest owns registered environments.
PrivateDesktop* const kDesktop =
    static_cast<PrivateDesktop*>(::testing::AddGlobalTestEnvironment(new PrivateDesktop));

}  // namespace

const std::string& test_display() {
  return kDesktop->display();
}

}  // namespace ostrel::testing
