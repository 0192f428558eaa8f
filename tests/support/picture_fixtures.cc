/*
 * Paints test pictures with libvips, encodes them in memory, and decodes encoded bytes back for
 * checks. make_picture() takes one image through a chain of steps in painted(), each replacing the
 * last, then saves it to a buffer that take() turns into a string. decode_picture() and
 * colour_at() go the other way through load(). A failure that reaches fail() is thrown with
 * libvips's own error text.
 */
#include "support/picture_fixtures.h"

#include <vips/vips.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace threadmere::testing {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, ObjectUnref>;

// Must run before other libvips calls, so the public functions reach it first. If the start
// throws, the once flag stays unset and the next call tries again.
void start() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (VIPS_INIT("threadmere-tests") != 0) throw std::runtime_error("libvips did not start");
  });
}

[[noreturn]] void fail(std::string_view what) {
  // Copies the error text before clearing it, so that the next failure does not carry this one
  // along.
  std::string text = std::string(what) + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(text);
}

template <typename Make>
void apply(Image& image, std::string_view what, Make&& make) {
  VipsImage* out = nullptr;
  if (make(image.get(), &out) != 0) fail(what);
  // Drops our reference to the old image; the new one holds its own reference to whatever input it
  // still needs.
  image.reset(out);
}

Image painted(const PictureSpec& spec) {
  VipsImage* raw = nullptr;
  if (vips_black(&raw, spec.width, spec.height, "bands", spec.transparent ? 4 : 3, nullptr) != 0) fail("black");
  Image image(raw);
  apply(image, "cast", [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  apply(image, "copy", [](VipsImage* in, VipsImage** out) {
    return vips_copy(in, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  });
  // Drawing changes pixels in place, so the lazy image is first rendered into memory of its own.
  VipsImage* memory = vips_image_copy_memory(image.get());
  if (memory == nullptr) fail("copy_memory");
  image.reset(memory);
  // Four values each, of which an opaque picture uses the first three: bands says how many to
  // read.
  double blue[] = {40, 80, 200, 255};
  double red[] = {230, 20, 20, 255};
  double clear[] = {0, 0, 0, 0};
  const int bands = spec.transparent ? 4 : 3;
  // Red goes over blue, so the order counts. At 64 x 48 red covers columns 0 to 31 and rows 0 to
  // 23.
  if (vips_draw_rect(image.get(), blue, bands, 0, 0, spec.width, spec.height, "fill", TRUE, nullptr) != 0 ||
      vips_draw_rect(image.get(), red, bands, 0, 0, spec.width / 2, spec.height / 2, "fill", TRUE, nullptr) != 0) {
    fail("draw");
  }
  // Subtracting the half gives an odd row to the clear part: a height of 49 clears 25 rows from
  // row 24.
  if (spec.transparent &&
      vips_draw_rect(image.get(), clear, bands, 0, spec.height / 2, spec.width, spec.height - spec.height / 2, "fill",
                     TRUE, nullptr) != 0) {
    fail("draw");
  }
  // Comes after the painting, whose colours are on the 0 to 255 scale.
  if (spec.sixteen_bits) {
    apply(image, "16 bits", [](VipsImage* in, VipsImage** out) {
      return vips_colourspace(in, out, VIPS_INTERPRETATION_RGB16, nullptr);
    });
  }
  if (spec.private_metadata) {
    // Converts the pixels from sRGB to Display P3 as well as attaching the profile, so their
    // stored numbers can differ from the painted ones.
    apply(image, "profile", [](VipsImage* in, VipsImage** out) {
      return vips_icc_transform(in, out, "p3", "input_profile", "srgb", "embedded", FALSE, nullptr);
    });
    // A fresh image: the metadata below is set on it alone.
    apply(image, "copy", [](VipsImage* in, VipsImage** out) { return vips_copy(in, out, nullptr); });
    const std::string marker(PRIVATE_METADATA_MARKER);
    vips_image_set_string(image.get(), "exif-ifd0-ImageDescription", marker.c_str());
    vips_image_set_string(image.get(), "exif-ifd0-Artist", marker.c_str());
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf="
                            "\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description>" +
                            marker + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    vips_image_set_blob_copy(image.get(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
  }
  // The tag is set without turning any pixels. Private pictures already have a fresh image by now;
  // others are copied first, because metadata must not change on an image that may be shared.
  if (spec.orientation != 1 || spec.private_metadata) {
    if (!spec.private_metadata) {
      apply(image, "copy", [](VipsImage* in, VipsImage** out) { return vips_copy(in, out, nullptr); });
    }
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, spec.orientation);
  }
  return image;
}

std::string take(void* buffer, size_t length) {
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// The image is decoded lazily from the caller's memory, so bytes must outlive it.
Image load(std::string_view bytes) {
  start();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) fail("load");
  return Image(image);
}

}  // namespace

std::string make_picture(const PictureSpec& spec) {
  start();
  Image image = painted(spec);
  void* buffer = nullptr;
  size_t length = 0;
  int failed = 0;
  switch (spec.format) {
    case PictureFormat::jpeg:
      failed = vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 90, nullptr);
      break;
    case PictureFormat::png:
      failed = vips_pngsave_buffer(image.get(), &buffer, &length, "interlace", spec.interlaced ? TRUE : FALSE,
                                   "compression", 1, nullptr);
      break;
    case PictureFormat::heic:
      failed = vips_heifsave_buffer(image.get(), &buffer, &length, "Q", 60, "bitdepth", 8, "effort", 0,
                                    "compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr);
      break;
    case PictureFormat::webp:
      failed = vips_webpsave_buffer(image.get(), &buffer, &length, nullptr);
      break;
    case PictureFormat::gif:
      failed = vips_gifsave_buffer(image.get(), &buffer, &length, nullptr);
      break;
    case PictureFormat::tiff:
      failed = vips_tiffsave_buffer(image.get(), &buffer, &length, nullptr);
      break;
  }
  // Saving is what runs the lazy steps, so an error in one of them may surface here.
  if (failed != 0) fail("save");
  return take(buffer, length);
}

std::string make_png_bomb(int width, int height) {
  start();
  VipsImage* raw = nullptr;
  // One band of zeros, made region by region as the encoder asks, compresses to very little and
  // needs no full-size buffer here.
  if (vips_black(&raw, width, height, nullptr) != 0) fail("black");
  Image image(raw);
  apply(image, "cast", [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_pngsave_buffer(image.get(), &buffer, &length, "compression", 9, nullptr) != 0) fail("save");
  return take(buffer, length);
}

DecodedPicture decode_picture(std::string_view bytes) {
  const Image image = load(bytes);
  DecodedPicture decoded;
  decoded.width = vips_image_get_width(image.get());
  decoded.height = vips_image_get_height(image.get());
  decoded.bands = vips_image_get_bands(image.get());
  // A type of 0 means that the field is absent.
  decoded.has_exif = vips_image_get_typeof(image.get(), VIPS_META_EXIF_NAME) != 0;
  decoded.has_xmp = vips_image_get_typeof(image.get(), VIPS_META_XMP_NAME) != 0;
  decoded.has_icc = vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0;
  decoded.has_iptc = vips_image_get_typeof(image.get(), VIPS_META_IPTC_NAME) != 0;
  const char* loader = nullptr;
  if (vips_image_get_string(image.get(), VIPS_META_LOADER, &loader) == 0 && loader != nullptr) decoded.loader = loader;
  return decoded;
}

Colour colour_at(std::string_view bytes, int x, int y) {
  const Image image = load(bytes);
  double* values = nullptr;
  int count = 0;
  if (vips_getpoint(image.get(), &values, &count, x, y, nullptr) != 0) fail("getpoint");
  // A grey picture with one value repeats it for all three: 90 becomes 90, 90, 90.
  Colour colour{static_cast<int>(values[0]), static_cast<int>(count > 1 ? values[1] : values[0]),
                static_cast<int>(count > 2 ? values[2] : values[0])};
  g_free(values);
  return colour;
}

}  // namespace threadmere::testing
