/*
 * Flattens a tray menu tree into text lines by a depth-first walk, so an item's line comes
 * directly before those of its children.
 */
#include "support/tray_outline.hpp"

namespace ostrel::testing {

namespace {

const char* kind_name(TrayItemKind kind) {
  switch (kind) {
    case TrayItemKind::action:
      return "item";
    case TrayItemKind::check:
      return "check";
    case TrayItemKind::separator:
      return "---";
    case TrayItemKind::submenu:
      return "menu";
    case TrayItemKind::text:
      return "text";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

void describe(const std::vector<TrayItem>& items, const std::string& indent,
              std::vector<std::string>& lines) {
  for (const auto& item : items) {
    // A separator's id, label, flags and children are left out of the outline.
    if (item.kind == TrayItemKind::separator) {
      lines.push_back(indent + "---");
      continue;
    }
    std::string line = indent + kind_name(item.kind) + " " + item.id + " \"" + item.label + "\"";
    if (!item.enabled)
      line += " disabled";
    if (item.checked)
      line += " checked";
    lines.push_back(line);
    // Each level adds two blanks, so a grandchild of a top-level item starts after four.
    describe(item.children, indent + "  ", lines);
  }
}

}  // namespace

std::vector<std::string> tray_outline(const std::vector<TrayItem>& items) {
  std::vector<std::string> lines;
  describe(items, "", lines);
  return lines;
}

}  // namespace ostrel::testing
