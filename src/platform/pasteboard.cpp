/*
 * Holds the process's one pasteboard pointer and a fallback that stands in until one is installed.
 * Installing stores an address in an atomic, and each lookup loads it and returns either that
 * object or the fallback. Callers therefore always get a usable reference and meet a missing
 * pasteboard as an ordinary error.
 */
#include "platform/pasteboard.hpp"

#include <atomic>

namespace ostrel {

std::string pasteboard_other_error(std::string_view description) {
  return "Unknown error while interacting with the clipboard: " + std::string(description);
}

namespace {

class MissingPasteboard final : public Pasteboard {
 public:
  PasteboardResult<std::vector<std::string>> file_paths() override { return missing(); }
  PasteboardResult<std::optional<std::string>> text() override { return missing(); }
  PasteboardResult<std::optional<std::vector<std::uint8_t>>> image_data() override {
    return missing();
  }
  Status write_text(const std::string&) override { return missing(); }
  Status write_files(const std::vector<std::string>&) override { return missing(); }
  Status write_image(RgbaImage) override { return missing(); }

 private:
  static Unexpected<std::string> missing() { return fail(std::string(kPasteboardNotSupported)); }
};

std::atomic<Pasteboard*>& installed() {
  static std::atomic<Pasteboard*> pasteboard{nullptr};
  return pasteboard;
}

}  // namespace

Pasteboard& host_pasteboard() {
  if (Pasteboard* pasteboard = installed().load())
    return *pasteboard;
  // A reference taken before the install stays bound to this fallback, so fetch it again
  // afterwards.
  static MissingPasteboard missing;
  return missing;
}

void install_host_pasteboard(Pasteboard& pasteboard) {
  installed().store(&pasteboard);
}

}  // namespace ostrel
