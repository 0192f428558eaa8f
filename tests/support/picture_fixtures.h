// Pictures made at test time with libvips, for the tests of renditions,
// attachment routes and downloads: real encoded files of each format, with
// an orientation tag, private metadata or transparency when asked, and the
// hostile ones (a decompression bomb, a HEIC cut short). Each picture is
// painted so that its orientation can be checked: a red top-left quadrant
// on blue. Plain functions; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace threadmere::testing {

enum class PictureFormat { jpeg, png, heic, webp, gif, tiff };

struct PictureSpec {
  PictureFormat format = PictureFormat::jpeg;
  int width = 64;
  int height = 48;
  int orientation = 1;         // the EXIF orientation tag (1: upright), JPEG and TIFF only
  bool transparent = false;    // an alpha band with a transparent bottom half
  bool private_metadata = false;  // EXIF with PRIVATE_METADATA_MARKER, XMP and a Display P3 profile
  bool interlaced = false;     // PNG only
  bool sixteen_bits = false;   // PNG only
};

// Written into the EXIF and XMP of pictures with private_metadata: a
// rendition that holds these bytes kept what it must drop.
inline constexpr std::string_view PRIVATE_METADATA_MARKER = "ThreadmerePrivatePlace";

// The encoded bytes. Throws std::runtime_error when libvips fails.
std::string make_picture(const PictureSpec& spec);

// A PNG that decodes to width x height pixels of one grey band but takes a
// few kilobytes per ten megapixels.
std::string make_png_bomb(int width, int height);

// What libvips reads back from encoded bytes: size, bands, whether any
// metadata is attached, and the colour at a point (x, y).
struct DecodedPicture {
  int width = 0;
  int height = 0;
  int bands = 0;
  bool has_exif = false, has_xmp = false, has_icc = false, has_iptc = false;
  std::string loader;
};
DecodedPicture decode_picture(std::string_view bytes);
// The first three bands at (x, y), 0..255 each.
struct Colour {
  int red = 0, green = 0, blue = 0;
};
Colour colour_at(std::string_view bytes, int x, int y);

}  // namespace threadmere::testing
