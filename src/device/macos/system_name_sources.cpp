#include "device/computer_name.hpp"

namespace ostrel {

ComputerNameSources system_computer_name_sources() {
  return {scutil_computer_name, kernel_host_name};
}

}  // namespace ostrel
