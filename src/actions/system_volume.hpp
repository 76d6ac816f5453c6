#pragma once
#include "core/runtime.hpp"

namespace ostrel {

// Reads the system output volume and broadcasts it to every device as `master_volume`.
Task<void> report_master_volume();

}  // namespace ostrel
