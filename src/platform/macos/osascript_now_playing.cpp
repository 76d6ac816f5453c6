#include "platform/macos/osascript_now_playing.hpp"

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace ostrel {

const std::string_view kNowPlayingScript = R"JXA(
ObjC.import('AppKit');
function run() {
  const bundle = $.NSBundle.bundleWithPath('/System/Library/PrivateFrameworks/MediaRemote.framework/');
  if (!bundle || !bundle.load) return '{}';
  const request = $.NSClassFromString('MRNowPlayingRequest');
  if (!request || request.isNil()) return '{}';
  const item = request.localNowPlayingItem;
  if (!item || item.isNil()) return '{}';
  const info = item.nowPlayingInfo;
  if (!info || info.isNil()) return '{}';
  const text = (key) => {
    const value = info.objectForKey(key);
    return value && !value.isNil() && value.isKindOfClass($.NSString) ? ObjC.unwrap(value) : '';
  };
  let artwork = '';
  const data = info.objectForKey('kMRMediaRemoteNowPlayingInfoArtworkData');
  if (data && !data.isNil() && data.length > 0) {
    let bytes = data;
    const image = $.NSImage.alloc.initWithData(data);
    if (image && !image.isNil()) {
      const size = image.size;
      const longer = Math.max(size.width, size.height);
      if (longer > 512) {
        const width = Math.round(size.width * 512 / longer);
        const height = Math.round(size.height * 512 / longer);
        const bitmap = $.NSBitmapImageRep.alloc.initWithBitmapDataPlanesPixelsWidePixelsHighBitsPerSampleSamplesPerPixelHasAlphaIsPlanarColorSpaceNameBytesPerRowBitsPerPixel(
            null, width, height, 8, 4, true, false, $.NSCalibratedRGBColorSpace, 0, 0);
        $.NSGraphicsContext.saveGraphicsState;
        $.NSGraphicsContext.currentContext = $.NSGraphicsContext.graphicsContextWithBitmapImageRep(bitmap);
        image.drawInRectFromRectOperationFraction($.NSMakeRect(0, 0, width, height), $.NSZeroRect, $.NSCompositingOperationCopy, 1.0);
        $.NSGraphicsContext.restoreGraphicsState;
        bytes = bitmap.representationUsingTypeProperties($.NSBitmapImageFileTypeJPEG,
            $({ NSImageCompressionFactor: 0.8 }));
      }
    }
    if (bytes && !bytes.isNil() && bytes.length <= 400 * 1024)
      artwork = ObjC.unwrap(bytes.base64EncodedStringWithOptions(0));
  }
  return JSON.stringify({
    title: text('kMRMediaRemoteNowPlayingInfoTitle'),
    artist: text('kMRMediaRemoteNowPlayingInfoArtist'),
    album: text('kMRMediaRemoteNowPlayingInfoAlbum'),
    playing: !!request.localIsPlaying,
    artwork: artwork,
  });
}
)JXA";

namespace {

// A text field: absent or null is empty; another type fails the whole answer.
bool read_text(const Json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null())
    return true;
  if (!found->is_string())
    return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

std::optional<MediaInfo> read_now_playing_output(std::string_view output) {
  auto parsed = parse_json(trim_white_space(output));
  if (!parsed || !parsed->is_object())
    return std::nullopt;
  const Json& object = *parsed;
  MediaInfo info;
  std::string artwork;
  if (!read_text(object, "title", info.title) || !read_text(object, "artist", info.artist) ||
      !read_text(object, "album", info.album) || !read_text(object, "artwork", artwork))
    return std::nullopt;
  if (const auto playing = object.find("playing"); playing != object.end() && !playing->is_null()) {
    if (!playing->is_boolean())
      return std::nullopt;
    info.playing = playing->get<bool>();
  }
  if (trim_white_space(info.title).empty())
    return std::nullopt;
  if (!artwork.empty()) {
    auto bytes = decode_base64(artwork);
    if (bytes && !bytes->empty() && bytes->size() <= kMaxArtworkBytes)
      info.artwork = std::move(*bytes);
  }
  return info;
}

std::optional<MediaInfo> OsascriptNowPlaying::read() {
  CaptureOptions options;
  options.capture_err = false;
  // The base64 of the largest cover kept, and the texts around it.
  options.limit = kMaxArtworkBytes / 3 * 4 + 64 * 1024;
  options.time_limit = time_limit_;
  auto ran = block_on(run_and_capture_async(
      {"osascript", {"-l", "JavaScript", "-e", std::string(kNowPlayingScript)}}, options));
  if (!ran || ran->timed_out || ran->exit_code != 0)
    return std::nullopt;
  return read_now_playing_output(ran->out);
}

}  // namespace ostrel
