#pragma once
#include <string>

#include "support/private_desktop.hpp"

namespace ostrel::testing {

// The private X server every test of this binary runs against (GTK is initialised on it
// once, before the first test).
const std::string& test_display();

}  // namespace ostrel::testing
