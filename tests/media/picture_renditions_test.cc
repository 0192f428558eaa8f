/*
 * Renders generated pictures through render_picture and checks the result: size, content type,
 * orientation, colours and absence of metadata, and then which inputs are refused and with which
 * PictureProblem. The rendition is decoded again by the fixtures' helpers, so its reported fields
 * are checked against its actual bytes. problem_of turns an expected refusal into a value that can
 * be compared. The last test watches the temporary folder with inotify while libvips works, to
 * show that decoded pixels are not spilled into a file there.
 */
#include "media/picture_renditions.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/picture_fixtures.h"

namespace threadmere {
namespace {

using testing::Colour;
using testing::decode_picture;
using testing::make_picture;
using testing::PictureFormat;
using testing::PictureSpec;

// The enumerator's value is the index into the table, so the names must stay in the order of
// PictureFormat; a format added there needs an entry here before it is passed in.
const char* format_name(PictureFormat format) {
  static constexpr const char* NAMES[] = {"jpeg", "png", "heic", "webp", "gif", "tiff"};
  return NAMES[static_cast<int>(format)];
}

// The bounds are loose because lossy encoding and scaling shift the colours a little; the tests
// only need to tell the red quadrant from the blue rest.
bool is_red(const Colour& colour) { return colour.red > 150 && colour.green < 90 && colour.blue < 120; }
bool is_blue(const Colour& colour) { return colour.blue > 140 && colour.red < 100; }

// Runs the call and returns the reason it was refused. Exceptions of other types pass through and
// fail the test by themselves. If nothing is thrown, the failure is recorded first, so the value
// returned after it cannot make a test pass, even where unreadable is an accepted answer.
PictureProblem problem_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const PictureRefused& refused) {
    return refused.problem();
  }
  ADD_FAILURE() << "nothing was refused";
  return PictureProblem::unreadable;
}

// Where the red quadrant of the stored picture lands once it is upright.
enum class Corner { top_left, top_right, bottom_right, bottom_left };

TEST(PictureRenditionsTest, EachFormatComesOutUprightFittedAndReencoded) {
  const struct {
    PictureSpec spec;
    RenditionSize size;
    // The longer side is brought down to 320 for small and 2048 for large, and a picture that
    // already fits is not enlarged: 200x100 stays as it is. The other side is rounded to the
    // nearest pixel, so 3000x1000 becomes 2048x683 (from 682.67) or 320x107 (from 106.67). For
    // orientations 6 and 8 the sides are those after the turn.
    int want_width, want_height;
    const char* want_type;
    Corner red;
  } cases[] = {
      {{.format = PictureFormat::jpeg, .width = 640, .height = 480}, RenditionSize::small, 320, 240, "image/jpeg",
       Corner::top_left},
      {{.format = PictureFormat::jpeg, .width = 640, .height = 480, .orientation = 6}, RenditionSize::small, 240, 320,
       "image/jpeg", Corner::top_right},
      {{.format = PictureFormat::jpeg, .width = 640, .height = 480, .orientation = 3}, RenditionSize::small, 320, 240,
       "image/jpeg", Corner::bottom_right},
      {{.format = PictureFormat::jpeg, .width = 640, .height = 480, .orientation = 8}, RenditionSize::small, 240, 320,
       "image/jpeg", Corner::bottom_left},
      {{.format = PictureFormat::tiff, .width = 400, .height = 300, .orientation = 6}, RenditionSize::small, 240, 320,
       "image/jpeg", Corner::top_right},
      {{.format = PictureFormat::heic, .width = 640, .height = 480}, RenditionSize::small, 320, 240, "image/jpeg",
       Corner::top_left},
      {{.format = PictureFormat::png, .width = 200, .height = 100}, RenditionSize::small, 200, 100, "image/jpeg",
       Corner::top_left},
      {{.format = PictureFormat::png, .width = 300, .height = 600, .sixteen_bits = true}, RenditionSize::small, 160,
       320, "image/jpeg", Corner::top_left},
      {{.format = PictureFormat::png, .width = 200, .height = 100, .transparent = true}, RenditionSize::small, 200, 100,
       "image/webp", Corner::top_left},
      {{.format = PictureFormat::webp, .width = 500, .height = 500}, RenditionSize::small, 320, 320, "image/jpeg",
       Corner::top_left},
      {{.format = PictureFormat::gif, .width = 100, .height = 80}, RenditionSize::small, 100, 80, "image/jpeg",
       Corner::top_left},
      {{.format = PictureFormat::jpeg, .width = 3000, .height = 1000}, RenditionSize::large, 2048, 683, "image/jpeg",
       Corner::top_left},
      {{.format = PictureFormat::jpeg, .width = 3000, .height = 1000}, RenditionSize::small, 320, 107, "image/jpeg",
       Corner::top_left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(format_name(c.spec.format)) + " " + std::to_string(c.spec.width) + "x" +
                 std::to_string(c.spec.height) + " orientation " + std::to_string(c.spec.orientation));
    const std::string picture = make_picture(c.spec);
    const Rendition rendition = render_picture(PictureInput::of_bytes(picture), c.size);
    EXPECT_EQ(rendition.content_type, c.want_type);
    EXPECT_EQ(rendition.width, c.want_width);
    EXPECT_EQ(rendition.height, c.want_height);
    const testing::DecodedPicture decoded = decode_picture(rendition.bytes);
    EXPECT_EQ(decoded.width, c.want_width);
    EXPECT_EQ(decoded.height, c.want_height);
    // One side is made a std::string so that the characters are compared; two plain char pointers
    // would compare addresses.
    EXPECT_EQ(decoded.loader, c.want_type == std::string("image/webp") ? "webpload_buffer" : "jpegload_buffer");
    // Samples are taken three pixels in from each edge: the last column is width - 1, so width - 4
    // mirrors column 3 on the left.
    const int right = rendition.width - 4, bottom = rendition.height - 4;
    // Listed clockwise from the top left, the order of the Corner enumerators, because the loop
    // below compares its index with the enumerator's value.
    const Colour corners[] = {testing::colour_at(rendition.bytes, 3, 3), testing::colour_at(rendition.bytes, right, 3),
                              testing::colour_at(rendition.bytes, right, bottom),
                              testing::colour_at(rendition.bytes, 3, bottom)};
    for (int corner = 0; corner < 4; ++corner) {
      if (corner == static_cast<int>(c.red)) {
        EXPECT_TRUE(is_red(corners[corner])) << "corner " << corner;
      } else if (!c.spec.transparent) {
        EXPECT_TRUE(is_blue(corners[corner])) << "corner " << corner;
      }
    }
    // The header says the same size, upright, before anything is decoded.
    const PictureHeader header = read_picture_header(PictureInput::of_bytes(picture));
    // Exif orientations 5 to 8 include a quarter turn, so width and height trade places: a stored
    // 640x480 with orientation 6 must be reported as 480x640. Orientation 3 is a half turn and
    // keeps the sides.
    const bool turned = c.spec.orientation >= 5;
    EXPECT_EQ(header, (PictureHeader{turned ? c.spec.height : c.spec.width, turned ? c.spec.width : c.spec.height}));
  }
}

TEST(PictureRenditionsTest, TransparencyIsKept) {
  const std::string sticker = make_picture({.format = PictureFormat::png, .width = 200, .height = 100, .transparent = true});
  const Rendition rendition = render_picture(PictureInput::of_bytes(sticker), RenditionSize::small);
  // Four bands are red, green, blue and alpha; a rendition flattened onto a background would have
  // three.
  EXPECT_EQ(decode_picture(rendition.bytes).bands, 4);
}

TEST(PictureRenditionsTest, RenditionsCarryNoMetadataAndAreConvertedToSrgb) {
  for (const PictureFormat format : {PictureFormat::jpeg, PictureFormat::heic, PictureFormat::png, PictureFormat::tiff}) {
    SCOPED_TRACE(format_name(format));
    // Only the PNG is transparent, which sends it to WebP output while the other formats become
    // JPEG, so the stripping is checked for both encoders.
    const PictureSpec spec{.format = format, .width = 400, .height = 300, .orientation = 1,
                           .transparent = format == PictureFormat::png, .private_metadata = true};
    const std::string picture = make_picture(spec);
    const testing::DecodedPicture source = decode_picture(picture);
    // These are assertions that stop the test, because the checks for absence below would prove
    // nothing on a source that had no metadata to lose.
    ASSERT_TRUE(source.has_icc);  // the fixture does carry what must go
    ASSERT_TRUE(source.has_xmp || source.has_exif);
    for (const RenditionSize size : {RenditionSize::small, RenditionSize::large}) {
      const Rendition rendition = render_picture(PictureInput::of_bytes(picture), size);
      const testing::DecodedPicture decoded = decode_picture(rendition.bytes);
      EXPECT_FALSE(decoded.has_exif);
      EXPECT_FALSE(decoded.has_xmp);
      EXPECT_FALSE(decoded.has_icc);
      EXPECT_FALSE(decoded.has_iptc);
      // Searching the raw bytes also catches metadata left in a place that the decoder does not
      // report as a field.
      EXPECT_EQ(rendition.bytes.find(testing::PRIVATE_METADATA_MARKER), std::string::npos);
      EXPECT_EQ(rendition.bytes.find("ICC_PROFILE"), std::string::npos);
      EXPECT_EQ(rendition.bytes.find("Exif"), std::string::npos);
      // The stored pixels are Display P3; shown as sRGB they are the red painted.
      const Colour red = testing::colour_at(rendition.bytes, 3, 3);
      // The tolerance leaves room for lossy encoding, accepting 216 to 244 for red and 6 to 34 for
      // green and blue. Dropping the profile without converting the pixels would leave Display P3
      // numbers to be read as sRGB, which gives a duller red.
      EXPECT_NEAR(red.red, 230, 14);
      EXPECT_NEAR(red.green, 20, 14);
      EXPECT_NEAR(red.blue, 20, 14);
    }
  }
}

TEST(PictureRenditionsTest, WhatIsNotAnAllowedPictureIsRefusedBeforeDecoding) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><script>alert(1)</script>"
      "<rect width=\"10\" height=\"10\"/></svg>";
  // The video entry passes its length, 20, because the literal contains NUL bytes and would
  // otherwise end at the first one. It is also split after \x18: the next letter, f, is a hex
  // digit and would be taken into the escape.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"svg", svg},
      {"svg with an xml declaration", "<?xml version=\"1.0\"?>" + svg},
      {"html", "<!doctype html><html><body><img src=x onerror=alert(1)></body></html>"},
      {"pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"},
      {"a video's first box", std::string("\0\0\0\x18" "ftypqt  \0\0\0\0qt  ", 20) + std::string(200, 'x')},
      {"text", "just some words that are not a picture"},
      {"zeros", std::string(4096, '\0')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(problem_of([&] { render_picture(PictureInput::of_bytes(c.bytes), RenditionSize::small); }),
              PictureProblem::not_a_picture);
    // Reading only the header must give the same refusal as rendering, so a caller can rely on
    // either call to turn such input away.
    EXPECT_EQ(problem_of([&] { read_picture_header(PictureInput::of_bytes(c.bytes)); }), PictureProblem::not_a_picture);
  }
}

TEST(PictureRenditionsTest, BombsAndDamagedPicturesAreRefused) {
  // 110 megapixels in about a hundred kilobytes: refused from its header.
  const std::string bomb = testing::make_png_bomb(11000, 10000);
  // Keeps the fixture honest: the file itself has to be small, so that the refusal is about its
  // 11000 x 10000 = 110,000,000 pixels and not its bytes.
  ASSERT_LT(bomb.size(), 1'000'000u);
  EXPECT_EQ(problem_of([&] { render_picture(PictureInput::of_bytes(bomb), RenditionSize::small); }),
            PictureProblem::too_large);
  EXPECT_EQ(problem_of([&] { read_picture_header(PictureInput::of_bytes(bomb)); }), PictureProblem::too_large);

  const std::string heic = make_picture({.format = PictureFormat::heic, .width = 640, .height = 480});
  const std::string jpeg = make_picture({.format = PictureFormat::jpeg, .width = 640, .height = 480});
  const std::string png = make_picture({.format = PictureFormat::png, .width = 640, .height = 480});
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"heic cut to its first half", heic.substr(0, heic.size() / 2)},
      {"heic cut after its header boxes", heic.substr(0, 400)},
      {"jpeg cut to its first half", jpeg.substr(0, jpeg.size() / 2)},
      {"png cut to its first half", png.substr(0, png.size() / 2)},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    const PictureProblem problem =
        problem_of([&] { render_picture(PictureInput::of_bytes(c.bytes), RenditionSize::small); });
    // Both answers are accepted, since a cut can leave a file whose format is still recognised but
    // cannot be decoded, or one that is no longer recognised. What matters is that no partial
    // picture is returned.
    EXPECT_TRUE(problem == PictureProblem::unreadable || problem == PictureProblem::not_a_picture)
        << picture_problem_name(problem);
  }

  // Over the byte limit: refused before libvips reads a byte.
  EXPECT_EQ(problem_of([&] {
              // The limit is one byte less than the picture, so the test sits right at the
              // boundary.
              render_picture(PictureInput::of_bytes(jpeg), RenditionSize::small, {.max_bytes = jpeg.size() - 1});
            }),
            PictureProblem::too_large);
  // Within the bytes but beyond a smaller pixel limit.
  EXPECT_EQ(problem_of([&] {
              // One pixel short again: the picture has 307,200 pixels and the limit is 307,199.
              render_picture(PictureInput::of_bytes(jpeg), RenditionSize::small, {.max_pixels = 640 * 480 - 1});
            }),
            PictureProblem::too_large);
}

TEST(PictureRenditionsTest, WorkPastTheDeadlineIsStopped) {
  const std::string png = make_picture({.format = PictureFormat::png, .width = 3000, .height = 3000});
  EXPECT_EQ(problem_of([&] {
              // A deadline of zero has passed as soon as work begins, so the outcome does not hang
              // on how fast the machine is. Running out of time is reported as too_large, like the
              // other limits.
              render_picture(PictureInput::of_bytes(png), RenditionSize::large,
                             {.deadline = std::chrono::milliseconds(0)});
            }),
            PictureProblem::too_large);
  // The same picture within the default deadline renders.
  EXPECT_EQ(render_picture(PictureInput::of_bytes(png), RenditionSize::large).width, 2048);
}

TEST(PictureRenditionsTest, ReadsAnOpenFileFromItsStart) {
  const std::string jpeg = make_picture({.format = PictureFormat::jpeg, .width = 640, .height = 480});
  char name[] = "/tmp/threadmere-picture-XXXXXX";
  // mkstemp writes the chosen name over the X's, which is why name is a writable array. The name
  // is unlinked straight away; the file lives on until its descriptor is closed, so a failing
  // assertion leaves nothing in the folder.
  const int descriptor = ::mkstemp(name);
  ASSERT_GE(descriptor, 0);
  ::unlink(name);
  ASSERT_EQ(::write(descriptor, jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
  // The descriptor is left at the end of what was written.
  const PictureInput input = PictureInput::of_descriptor(descriptor, jpeg.size());
  EXPECT_EQ(read_picture_header(input), (PictureHeader{640, 480}));
  // Rendered twice from one input: a reader that depended on the shared file position would find
  // itself at the end after an earlier pass.
  EXPECT_EQ(render_picture(input, RenditionSize::small).width, 320);
  EXPECT_EQ(render_picture(input, RenditionSize::small).width, 320);
  // libvips read through a copy of the descriptor: ours is still open.
  EXPECT_EQ(::close(descriptor), 0);
}

// The names of the files made in folder while watch runs, by a watcher on
// the folder, starting with prefix.
std::vector<std::string> files_made_during(const std::string& folder, std::string_view prefix,
                                           const std::function<void()>& watch) {
  // Non-blocking, so that the reading loop below ends with an error result once the queue is empty
  // instead of waiting for another event.
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watcher, 0);
  EXPECT_GE(::inotify_add_watch(watcher, folder.c_str(), IN_CREATE), 0);
  // The watch has to be in place before this runs, as inotify reports only what happens
  // afterwards. The kernel queues the events meanwhile, and they are read once the work is done;
  // files already deleted by then are still reported.
  watch();
  std::vector<std::string> made;
  // Aligned for inotify_event because the records are read in place through a cast pointer.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t length = ::read(watcher, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) made.emplace_back(event->name);
      // Records vary in length: a fixed header followed by len bytes of name, padded with NULs.
      // The step must use len and not the length of the name, or the next record would be read
      // from inside the padding.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watcher);
  return made;
}

TEST(PictureRenditionsTest, DecodedPixelsNeverReachADisk) {
  // Decoded whole, this picture takes 5200 x 5200 x 4 bytes, more than the
  // 100 MB beyond which libvips by default decodes a WebP into a temporary
  // file of its own.
  std::string webp;
  {
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 5200, 5200, "bands", 4, nullptr), 0);
    void* buffer = nullptr;
    size_t length = 0;
    // libvips allocates the output buffer and hands it to the caller, so it is copied into webp
    // and then released with g_free. An all-black picture compresses to very little, although it
    // decodes to 108,160,000 bytes.
    ASSERT_EQ(vips_webpsave_buffer(black, &buffer, &length, "lossless", TRUE, nullptr), 0);
    webp.assign(static_cast<const char*>(buffer), length);
    g_free(buffer);
    g_object_unref(black);
  }
  const std::string temporary = g_get_tmp_dir();  // where libvips would put it
  constexpr std::string_view VIPS_TEMPORARY_PREFIX = "vips-";

  // The watcher sees such a file when libvips is left to its defaults.
  const std::vector<std::string> by_default = files_made_during(temporary, VIPS_TEMPORARY_PREFIX, [&] {
    // libvips does not copy the buffer it is given, so webp has to outlive the image. Random
    // access requires the whole picture to be decoded somewhere before pixels are served.
    VipsImage* image =
        vips_image_new_from_buffer(webp.data(), webp.size(), "", "access", VIPS_ACCESS_RANDOM, nullptr);
    ASSERT_NE(image, nullptr);
    double average = 0;
    // Opening an image reads only its header; computing the average forces the pixels to be
    // decoded, and with them the temporary file to be made.
    EXPECT_EQ(vips_avg(image, &average, nullptr), 0);
    g_object_unref(image);
  });
  // The control for the check that follows: if the watcher missed the file here, an empty list for
  // render_picture would mean nothing.
  EXPECT_FALSE(by_default.empty());

  const std::vector<std::string> by_us = files_made_during(temporary, VIPS_TEMPORARY_PREFIX, [&] {
    EXPECT_EQ(render_picture(PictureInput::of_bytes(webp), RenditionSize::small).width, 320);
  });
  // The streamed message is evaluated only when the expectation fails, which is when the list has
  // a first element.
  EXPECT_TRUE(by_us.empty()) << by_us.front();
}

}  // namespace
}  // namespace threadmere
