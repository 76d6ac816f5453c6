#pragma once
// The system's general pasteboard, step by step. Every operation blocks: callers run them on
// the runtime's blocking pool, never on the main thread or a runtime worker. Errors are the
// pasteboard's texts below (devices receive them as details of keyed errors).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "platform/image_codec.hpp"

namespace ostrel {

inline constexpr std::string_view kPasteboardContentNotAvailable =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
inline constexpr std::string_view kPasteboardNotSupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view kPasteboardConversionFailure =
    "The image or the text that was about the be transferred to/from the clipboard could not "
    "be converted to the appropriate format.";
// "Unknown error while interacting with the clipboard: {}".
std::string pasteboard_other_error(std::string_view description);

template <class T>
using PasteboardResult = Expected<T, std::string>;

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Local paths of the file URLs on the pasteboard, in its order; empty when it holds none.
  virtual PasteboardResult<std::vector<std::string>> file_paths() = 0;
  // The pasteboard's text, or none when it offers no text.
  virtual PasteboardResult<std::optional<std::string>> text() = 0;
  // The image on the pasteboard in the encoded form it is offered in, or none.
  virtual PasteboardResult<std::optional<std::vector<std::uint8_t>>> image_data() = 0;

  virtual Status write_text(const std::string& text) = 0;
  // `paths` are absolute, canonical and UTF-8. An empty list clears the pasteboard.
  virtual Status write_files(const std::vector<std::string>& paths) = 0;
  virtual Status write_image(RgbaImage image) = 0;
};

// The general pasteboard the program installed at start; until then (and in programs without
// one) a pasteboard that answers every step with the not-supported error.
Pasteboard& host_pasteboard();
// The object lives for the process.
void install_host_pasteboard(Pasteboard& pasteboard);

}  // namespace ostrel
