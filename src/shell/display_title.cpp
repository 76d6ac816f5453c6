#include "shell/display_title.hpp"

namespace ostrel {

std::string display_title(std::string_view identifier) {
  return identifier.ends_with(".dev") ? "Ostrel Companion (Dev)" : "Ostrel Companion";
}

}  // namespace ostrel
