// A picture rendition is a received picture made safe to show: the file
// (JPEG, PNG, GIF, HEIC/HEIF, WebP or TIFF, told by its bytes, never by its
// name or stated type) is decoded by libvips and written again by us, turned
// upright by its orientation tag, fitted inside a square of RENDITION_SIDE
// pixels without enlarging, converted to sRGB and stripped of every other
// metadata (EXIF, XMP, IPTC, ICC). A picture without transparency becomes a
// JPEG; one with transparency (a sticker, a screenshot) a WebP. The received
// bytes themselves are never passed on.
//
// Hostile files cost little: anything larger than PictureLimits::max_bytes or
// whose header promises more than max_pixels is refused before a pixel is
// decoded, and work that goes on past the deadline is stopped where libvips
// can stop it (between tiles; one library call, such as a HEIC's whole
// decode, runs to its end). Decoded pixels stay in memory: libvips keeps no
// operation cache here and is told to load whole images into memory rather
// than into a temporary file, so nothing is ever written to disk.
//
// libvips is started once (start_picture_renditions) with every loader but
// the six above blocked. Every function here may be called from any thread at once;
// each call works on its own input, which the caller owns and keeps valid
// until the call returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace threadmere {

enum class RenditionSize { small, large };
// The long side of each size, at most.
inline constexpr int SMALL_RENDITION_SIDE = 320;
inline constexpr int LARGE_RENDITION_SIDE = 2048;
int rendition_side(RenditionSize size);

// A phone's 48-megapixel photo passes; a decompression bomb does not.
inline constexpr uint64_t MAX_PICTURE_PIXELS = 100'000'000;
inline constexpr uint64_t MAX_PICTURE_BYTES = 200ull * 1024 * 1024;
// A large photo takes well under a second; a file that takes this long is
// built to be slow.
inline constexpr std::chrono::milliseconds PICTURE_DEADLINE{10'000};

struct PictureLimits {
  uint64_t max_pixels = MAX_PICTURE_PIXELS;
  uint64_t max_bytes = MAX_PICTURE_BYTES;
  std::chrono::milliseconds deadline = PICTURE_DEADLINE;
};

// The encoded picture: an open file, read from its start (the descriptor is
// borrowed: it is neither closed nor needed after the call), or bytes in
// memory (borrowed likewise).
struct PictureInput {
  int descriptor = -1;
  std::string_view bytes;
  uint64_t size = 0;

  static PictureInput of_descriptor(int descriptor, uint64_t size) { return {descriptor, {}, size}; }
  static PictureInput of_bytes(std::string_view bytes) { return {-1, bytes, bytes.size()}; }
};

enum class PictureProblem {
  not_a_picture,  // no allowed decoder knows the bytes (SVG, PDF, HTML, a video, anything else)
  too_large,      // beyond the limits: bytes, pixels, or the deadline
  unreadable,     // a picture format, but damaged or cut short
};
std::string_view picture_problem_name(PictureProblem problem);

// What refuses a picture; what() is only the problem's name, never a path
// or libvips's own text.
class PictureRefused : public std::runtime_error {
 public:
  explicit PictureRefused(PictureProblem problem)
      : std::runtime_error(std::string(picture_problem_name(problem))), problem_(problem) {}
  PictureProblem problem() const { return problem_; }

 private:
  PictureProblem problem_;
};

// The picture's size as shown: upright, after its orientation tag.
struct PictureHeader {
  int width = 0;
  int height = 0;
  bool operator==(const PictureHeader&) const = default;
};

struct Rendition {
  std::string bytes;
  std::string_view content_type;  // "image/jpeg" or "image/webp"
  int width = 0;
  int height = 0;
};

// Starts libvips with the settings above; every function below calls it.
// libvips sets an environment variable (VIPSHOME) as it starts, so the
// program calls this on its main thread before any other thread runs.
// Throws std::runtime_error when libvips cannot start.
void start_picture_renditions();

// Reads only the header. Throws PictureRefused.
PictureHeader read_picture_header(const PictureInput& input, const PictureLimits& limits = {});

// Decodes, fits, converts and encodes. Throws PictureRefused.
Rendition render_picture(const PictureInput& input, RenditionSize size, const PictureLimits& limits = {});

}  // namespace threadmere
