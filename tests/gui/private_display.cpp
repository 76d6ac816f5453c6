// The window tests run on an X server and bus of their own, found free by the server itself:
// a display number chosen here could be one another program's server answers on (its lock
// file in another /tmp, its socket in the shared abstract namespace), and a drag would then
// land in that program's windows.
#include "support/private_desktop.hpp"

namespace {

[[maybe_unused]] ::testing::Environment* const kDesktop = ::testing::AddGlobalTestEnvironment(
    new ostrel::testing::PrivateDesktop({"-screen", "0", "1600x1000x24", "-noreset"}));

}  // namespace
