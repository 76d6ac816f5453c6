#pragma once
#include <string>

namespace ostrel::testing {

// The private X server every test of this binary runs against (GTK is initialised on it
// once, before the first test).
const std::string& test_display();

// Runs every main-loop source that is ready now, without waiting for more.
void drain_main_loop();

}  // namespace ostrel::testing
