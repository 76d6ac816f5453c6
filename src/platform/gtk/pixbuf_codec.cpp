// Images through GdkPixbuf: its loaders for PNG, JPEG and TIFF, its PNG writer.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/process_wide.hpp"
#include "platform/gtk/gtk_services.hpp"

namespace ostrel {

namespace {

// Drops one reference, so an owner built on it must hold a reference of its own, not a borrowed
// pointer.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectOwner = std::unique_ptr<T, GObjectUnref>;

// unique_ptr skips its deleter on null, so an ErrorOwner may be built from a GError pointer that
// was never set.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorOwner = std::unique_ptr<GError, ErrorFree>;

// Naming the loader by the detected format leaves GdkPixbuf no choice to make; the return after
// the switch covers a value outside the enumerators.
const char* loader_type(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "png";
    case ImageFormat::jpeg:
      return "jpeg";
    case ImageFormat::tiff:
      return "tiff";
  }
  return "png";
}

constexpr const char* kTooLarge = "Image is too large to decode";

// A loader for the format the bytes start with.
Expected<GObjectOwner<GdkPixbufLoader>, std::string> loader_for(
    std::span<const std::uint8_t> bytes) {
  const auto format = detect_image_format(bytes);
  if (!format)
    return fail("Unsupported image format");
  GError* raw_error = nullptr;
  GObjectOwner<GdkPixbufLoader> loader(
      gdk_pixbuf_loader_new_with_type(loader_type(*format), &raw_error));
  // Takes the error over at once, so it is freed on each return below; it is null when the loader
  // was made.
  ErrorOwner error(raw_error);
  if (!loader)
    return fail(error ? error->message : "no image loader");
  return loader;
}

// Whether the decoded pixels (RGBA) would pass the decode bound.
bool too_large_to_decode(int width, int height) {
  // Multiplied in 64 bits because int would overflow: 40000 x 40000 x 4 is 6.4 billion bytes. A
  // size exactly at the bound still passes.
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 >
         kMaxDecodedImageBytes;
}

// Called once the header gave the dimensions, before the pixels are allocated: a size of
// zero makes the loader stop with an error instead.
void refuse_oversized(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  if (too_large_to_decode(width, height)) {
    *static_cast<bool*>(data) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Feeds the whole input to the loader in one write, closes it, then copies the loader's pixbuf
// into packed RGBA. The size handler may fire during the write or the close, so its flag is read
// only after both.
Expected<RgbaImage, std::string> decode_with_pixbuf(std::span<const std::uint8_t> bytes) {
  auto opened = loader_for(bytes);
  if (!opened)
    return fail(std::move(opened).error());
  GObjectOwner<GdkPixbufLoader> loader = std::move(*opened);
  GError* raw_error = nullptr;
  ErrorOwner error;
  bool oversized = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuse_oversized), &oversized);
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw_error) != FALSE;
  // The owner takes the write's error and the raw pointer is cleared, because GLib expects a null
  // GError slot for the next call.
  error.reset(raw_error);
  raw_error = nullptr;
  // Closing is required even after a failed write; its error adds nothing then.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  if (!error)
    error.reset(raw_error);
  // Tested before the general failure: refusing the size makes the loader fail too, and its
  // message would hide the real reason.
  if (oversized)
    return fail(kTooLarge);
  if (!written || !closed)
    return fail(error ? error->message : "Image could not be decoded");
  // The loader keeps ownership of this pixbuf, so it is not put in an owner here and stays valid
  // only while the loader lives.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr)
    return fail("Image could not be decoded");
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
    return fail("Unsupported pixel layout");

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Rows are found by stride since GdkPixbuf pads them: five RGB pixels fill 15 bytes of a
    // 16-byte stride, while the output takes 20 bytes with no gap.
    const guchar* row = source + y * stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const guchar* pixel = row + static_cast<std::size_t>(x) * channels;
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      // Without alpha a pixel has three bytes, and pixel[3] would be the next pixel's red or lie
      // past the row; such pixels become opaque.
      out[3] = has_alpha ? pixel[3] : 0xff;
      out += 4;
    }
  }
  return image;
}

// The pixbuf borrows the caller's pixels with no destroy callback, so they must stay in place
// until the save ends. The PNG arrives in a GLib buffer, which is copied and then freed.
Expected<std::vector<std::uint8_t>, std::string> encode_with_pixbuf(const RgbaImage& image) {
  // GdkPixbuf gets a bare pointer and cannot check its length, so the size must match exactly: 10
  // x 10 needs 400 bytes.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return fail("Invalid image dimensions");
  // A view of our pixels: GdkPixbuf's own rows are not packed, ours are.
  GObjectOwner<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr));
  if (!pixbuf)
    return fail("Invalid image dimensions");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* raw_error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &raw_error, nullptr)) {
    ErrorOwner error(raw_error);
    return fail(error ? error->message : "PNG encoding failed");
  }
  std::vector<std::uint8_t> png(reinterpret_cast<std::uint8_t*>(buffer),
                                reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return png;
}

// Carries max_side into plan_shrink and its verdict back out; it must outlive the loader's write
// and close, which hold a pointer to it.
struct ShrinkPlan {
  unsigned max_side = 0;
  bool oversized = false;
  bool scaled = false;
};

// Scaling while loading: the loader decodes straight to the smaller size (JPEG at a fraction).
void plan_shrink(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& plan = *static_cast<ShrinkPlan*>(data);
  const auto longer = static_cast<unsigned>(std::max(width, height));
  if (width <= 0 || height <= 0 || too_large_to_decode(width, height)) {
    plan.oversized = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (longer <= plan.max_side)
    return;
  // One factor for both sides keeps the proportions: 4000 x 3000 with max_side 1000 gives 0.25, so
  // 1000 x 750. A 4000 x 1 strip would round to height 0, which makes the loader stop, hence the
  // minimum of 1.
  const double factor = static_cast<double>(plan.max_side) / longer;
  plan.scaled = true;
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * factor))),
                             std::max(1, static_cast<int>(std::lround(height * factor))));
}

// Gives JPEG bytes when the image was reduced, an empty optional when its longer side is already
// within max_side, and an error otherwise.
Expected<std::optional<std::vector<std::uint8_t>>, std::string> shrink_with_pixbuf(
    std::span<const std::uint8_t> bytes, unsigned max_side, int quality) {
  auto opened = loader_for(bytes);
  if (!opened)
    return fail(std::move(opened).error());
  GObjectOwner<GdkPixbufLoader> loader = std::move(*opened);
  ShrinkPlan plan{max_side};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(plan_shrink), &plan);
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  if (plan.oversized)
    return fail(kTooLarge);
  if (!written || !closed)
    return fail("Image could not be decoded");
  // Comes after the failure checks, so a damaged small image gives an error, not the empty result.
  if (!plan.scaled)
    return std::optional<std::vector<std::uint8_t>>();
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr)
    return fail("Image could not be decoded");
  gchar* buffer = nullptr;
  gsize size = 0;
  // Save options are passed as text pairs ended by a null; the clamp turns 150 into "100" and -5
  // into "0".
  const std::string quality_text = std::to_string(std::clamp(quality, 0, 100));
  GError* raw_error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &raw_error, "quality",
                                 quality_text.c_str(), nullptr)) {
    ErrorOwner error(raw_error);
    return fail(error ? error->message : "JPEG encoding failed");
  }
  std::vector<std::uint8_t> jpeg(reinterpret_cast<std::uint8_t*>(buffer),
                                 reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return std::optional(std::move(jpeg));
}

// Holds no state: each call builds its own GdkPixbuf objects and releases them before returning.
class PixbufCodec final : public ImageCodec {
 public:
  Expected<RgbaImage, std::string> decode(std::span<const std::uint8_t> bytes) override {
    return decode_with_pixbuf(bytes);
  }
  Expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image) override {
    return encode_with_pixbuf(image);
  }
  Expected<std::optional<std::vector<std::uint8_t>>, std::string> shrink_to_jpeg(
      std::span<const std::uint8_t> bytes, unsigned max_side, int quality) override {
    return shrink_with_pixbuf(bytes, max_side, quality);
  }
};

}  // namespace

ImageCodec& pixbuf_codec() {
  static ProcessWide<PixbufCodec> codec;
  return codec.get();
}

}  // namespace ostrel
