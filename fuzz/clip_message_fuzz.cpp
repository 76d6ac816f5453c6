// A device's clipboard request: the first byte picks the request, the rest is its payload.
// Whatever the payload, exactly one reply of the request's type comes back, carrying the
// request's `reqId` unchanged, and an accepted offer is one the upload can find.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clip/clip_messages.hpp"
#include "clip/clip_stores.hpp"
#include "fuzz_check.hpp"

namespace {

using ostrel::Json;

class MemoryPasteboard final : public ostrel::Pasteboard {
 public:
  std::optional<std::string> text_value = std::string("on the clipboard");

  ostrel::PasteboardResult<std::vector<std::string>> file_paths() override { return {}; }
  ostrel::PasteboardResult<std::optional<std::string>> text() override { return text_value; }
  ostrel::PasteboardResult<std::optional<std::vector<std::uint8_t>>> image_data() override {
    return std::optional<std::vector<std::uint8_t>>();
  }
  ostrel::Status write_text(const std::string& text) override {
    text_value = text;
    return {};
  }
  ostrel::Status write_files(const std::vector<std::string>&) override { return {}; }
  ostrel::Status write_image(ostrel::RgbaImage) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static constexpr std::string_view kRequests[] = {"clip_get", "clip_set", "clip_offer"};
  static constexpr std::string_view kReplies[] = {"clip_data", "clip_ack", "clip_ready"};
  const std::size_t pick = data[0] % 3;
  const auto payload =
      ostrel::parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!payload)
    return 0;

  static MemoryPasteboard pasteboard;
  const std::string text = ostrel::block_on(ostrel::answer_clip_message(
      std::string(kRequests[pick]), *payload, nullptr, "device", pasteboard));
  const auto reply = ostrel::parse_json(text);
  FUZZ_CHECK(reply.has_value());
  FUZZ_CHECK((*reply)["type"] == kReplies[pick]);
  const Json& answer = (*reply)["payload"];
  FUZZ_CHECK(answer.is_object());
  const bool has_id = payload->is_object() && payload->contains("reqId");
  FUZZ_CHECK(answer["reqId"] == (has_id ? (*payload)["reqId"] : Json()));
  if (answer.contains("url")) {
    const std::string url = answer["url"];
    FUZZ_CHECK(url.starts_with("/blob/"));
    // Taken back out, so a long run does not fill the store.
    const auto offer = ostrel::clip_offer_store().take(url.substr(6), ostrel::ClipClock::now());
    FUZZ_CHECK(offer.has_value());
    FUZZ_CHECK(!offer->name.empty() && offer->name.find('/') == std::string::npos &&
               offer->name.front() != '.');
    FUZZ_CHECK(offer->size > 0 && offer->size <= 100u * 1024 * 1024);
  } else {
    FUZZ_CHECK(answer.contains("error") || answer.contains("ok") || answer.contains("kind"));
  }
  return 0;
}
