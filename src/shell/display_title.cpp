/*
 * Builds the shown name, adding " (Dev)" when the identifier ends in ".dev".
 */
#include "shell/display_title.hpp"

#include "core/product.hpp"

namespace ostrel {

std::string display_title(std::string_view identifier) {
  std::string title(kDisplayName);
  return identifier.ends_with(".dev") ? title + " (Dev)" : title;
}

}  // namespace ostrel
