#include "actions/system_volume.hpp"

namespace ostrel {

// The volume reader arrives with the button actions; until then the request is ignored.
Task<void> report_master_volume() {
  co_return;
}

}  // namespace ostrel
