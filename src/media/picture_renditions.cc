#include "media/picture_renditions.h"

#include <glib-object.h>
#include <unistd.h>
#include <vips/vips.h>
#include <webp/encode.h>
// After vips.h, which defines what it needs.
#include <vips/vector.h>

#include <memory>
#include <mutex>

namespace threadmere {
namespace {

// The loaders a picture may use, by the class names libvips gives them when
// they read from a source. Every other loader is blocked as well, so that no
// libvips call reaches SVG, PDF, ImageMagick and the rest.
constexpr std::string_view ALLOWED_LOADER_FAMILIES[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",
    "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadHeif",
};
constexpr std::string_view SOURCE_LOADER_SUFFIX = "Source";

constexpr int JPEG_QUALITY = 82;
constexpr int WEBP_QUALITY = 80;

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using SourceHandle = std::unique_ptr<VipsSource, ObjectUnref>;
using ImageHandle = std::unique_ptr<VipsImage, ObjectUnref>;

struct BufferFree {
  void operator()(void* buffer) const noexcept { g_free(buffer); }
};
struct WebpFree {
  void operator()(uint8_t* buffer) const noexcept { WebPFree(buffer); }
};

// libvips's warnings would go to standard error; they say nothing the
// refusal does not.
void drop_log_line(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void start_picture_renditions() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (VIPS_INIT("threadmere") != 0) throw std::runtime_error("libvips could not start");
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                          G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      drop_log_line, nullptr);
    // Renditions are cached by their bytes above; an operation cache here
    // would only hold decoded pixels longer.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const std::string_view family : ALLOWED_LOADER_FAMILIES) {
      vips_operation_block_set(std::string(family).c_str(), FALSE);
    }
    // Requests run side by side on their own workers; one libvips thread
    // each keeps them from competing for the same cores.
    vips_concurrency_set(1);
    // ORC would write the code it compiles to an executable file in the
    // home or temporary folder; libvips's plain C paths write nothing.
    vips_vector_set_enabled(FALSE);
  });
}

namespace {

bool is_allowed_loader(std::string_view loader) {
  for (const std::string_view family : ALLOWED_LOADER_FAMILIES) {
    if (loader.size() == family.size() + SOURCE_LOADER_SUFFIX.size() && loader.starts_with(family) &&
        loader.ends_with(SOURCE_LOADER_SUFFIX)) {
      return true;
    }
  }
  return false;
}

[[noreturn]] void refuse(PictureProblem problem) {
  // libvips keeps one error text for the process; nothing of it is reported.
  vips_error_clear();
  throw PictureRefused(problem);
}

// A source over the input, once the input's size and the loader its bytes
// call for are allowed.
SourceHandle open_source(const PictureInput& input, const PictureLimits& limits) {
  start_picture_renditions();
  if (input.size > limits.max_bytes) refuse(PictureProblem::too_large);
  if (input.size == 0) refuse(PictureProblem::not_a_picture);
  VipsSource* source = nullptr;
  if (input.descriptor >= 0) {
    // libvips reads through a copy of the descriptor, which shares its offset.
    if (::lseek(input.descriptor, 0, SEEK_SET) != 0) refuse(PictureProblem::unreadable);
    source = vips_source_new_from_descriptor(input.descriptor);
  } else {
    source = vips_source_new_from_memory(input.bytes.data(), input.bytes.size());
  }
  if (source == nullptr) refuse(PictureProblem::unreadable);
  SourceHandle handle(source);
  const char* loader = vips_foreign_find_load_source(source);
  if (loader == nullptr || !is_allowed_loader(loader)) refuse(PictureProblem::not_a_picture);
  return handle;
}

// The header, read without decoding pixels, and refused when it promises
// more pixels than the limit.
ImageHandle checked_header(VipsSource* source, const PictureLimits& limits) {
  VipsImage* header = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (header == nullptr) refuse(PictureProblem::unreadable);
  ImageHandle handle(header);
  const uint64_t pixels = static_cast<uint64_t>(vips_image_get_width(header)) *
                          static_cast<uint64_t>(vips_image_get_height(header));
  if (pixels > limits.max_pixels) refuse(PictureProblem::too_large);
  if (vips_source_rewind(source) != 0) refuse(PictureProblem::unreadable);
  return handle;
}

// Replaces image with what make(image, &out) gives, or refuses.
template <typename Make>
void transform(ImageHandle& image, Make&& make) {
  VipsImage* out = nullptr;
  if (make(image.get(), &out) != 0) refuse(PictureProblem::unreadable);
  image.reset(out);
}

struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool passed = false;
};

// Runs between the tiles libvips computes; a kill ends the computation at
// the next tile with a failure.
void check_deadline(VipsImage* image, VipsProgress*, void* data) {
  auto* deadline = static_cast<Deadline*>(data);
  if (std::chrono::steady_clock::now() > deadline->at) {
    deadline->passed = true;
    vips_image_set_kill(image, TRUE);
  }
}

}  // namespace

int rendition_side(RenditionSize size) {
  return size == RenditionSize::small ? SMALL_RENDITION_SIDE : LARGE_RENDITION_SIDE;
}

std::string_view picture_problem_name(PictureProblem problem) {
  switch (problem) {
    case PictureProblem::not_a_picture:
      return "not_a_picture";
    case PictureProblem::too_large:
      return "too_large";
    case PictureProblem::unreadable:
      break;
  }
  return "unreadable";
}

PictureHeader read_picture_header(const PictureInput& input, const PictureLimits& limits) {
  const SourceHandle source = open_source(input, limits);
  const ImageHandle header = checked_header(source.get(), limits);
  PictureHeader dimensions{vips_image_get_width(header.get()), vips_image_get_height(header.get())};
  if (vips_image_get_orientation_swap(header.get())) std::swap(dimensions.width, dimensions.height);
  return dimensions;
}

Rendition render_picture(const PictureInput& input, RenditionSize size, const PictureLimits& limits) {
  const auto started = std::chrono::steady_clock::now();
  const SourceHandle source = open_source(input, limits);
  checked_header(source.get(), limits);

  const int side = rendition_side(size);
  ImageHandle image;
  transform(image, [&](VipsImage*, VipsImage** out) {
    // memory=true: a loader that would decode a whole large image into a
    // temporary file (WebP, beyond 100 MB) decodes it in memory instead.
    // fail_on=truncated: a file cut short is refused, not shown half grey.
    return vips_thumbnail_source(source.get(), out, side, "height", side, "size", VIPS_SIZE_DOWN, "option_string",
                                 "memory=true,fail_on=truncated", "export_profile", "srgb", nullptr);
  });
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB) {
    transform(image, [](VipsImage* in, VipsImage** out) {
      return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    transform(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  }

  // The whole pipeline runs here, into memory, under the deadline.
  Deadline deadline{started + limits.deadline};
  vips_image_set_progress(image.get(), TRUE);
  g_signal_connect(image.get(), "eval", G_CALLBACK(check_deadline), &deadline);
  size_t pixel_bytes = 0;
  const std::unique_ptr<void, BufferFree> pixels(vips_image_write_to_memory(image.get(), &pixel_bytes));
  if (pixels == nullptr) refuse(deadline.passed ? PictureProblem::too_large : PictureProblem::unreadable);
  const int width = vips_image_get_width(image.get());
  const int height = vips_image_get_height(image.get());
  int bands = vips_image_get_bands(image.get());

  // Written again from the bare pixels: an image made from memory carries
  // no metadata at all, whatever a saver would keep. Transparency that hides
  // nothing (a GIF's, most screenshots') is dropped.
  const auto* bytes = static_cast<const unsigned char*>(pixels.get());
  bool transparent = bands == 2 || bands == 4;
  if (transparent) {
    transparent = false;
    for (size_t alpha = static_cast<size_t>(bands) - 1; alpha < pixel_bytes; alpha += static_cast<size_t>(bands)) {
      if (bytes[alpha] != 255) {
        transparent = true;
        break;
      }
    }
  }
  Rendition rendition;
  rendition.width = width;
  rendition.height = height;
  if (transparent) {
    if (bands != 4) refuse(PictureProblem::unreadable);
    // libwebp's own encoder: libvips's adds an EXIF block even when told
    // to strip.
    uint8_t* encoded = nullptr;
    const size_t length = WebPEncodeRGBA(bytes, width, height, width * 4, WEBP_QUALITY, &encoded);
    const std::unique_ptr<uint8_t, WebpFree> owned(encoded);
    if (length == 0) refuse(PictureProblem::unreadable);
    rendition.bytes.assign(reinterpret_cast<const char*>(encoded), length);
    rendition.content_type = "image/webp";
    return rendition;
  }
  ImageHandle bare(vips_image_new_from_memory(pixels.get(), pixel_bytes, width, height, bands, VIPS_FORMAT_UCHAR));
  if (bare == nullptr) refuse(PictureProblem::unreadable);
  if (bands == 2 || bands == 4) {
    transform(bare, [&](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", bands - 1, nullptr); });
    --bands;
  }
  transform(bare, [&](VipsImage* in, VipsImage** out) {
    return vips_copy(in, out, "interpretation", bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
                     nullptr);
  });
  void* encoded = nullptr;
  size_t length = 0;
  const int failed = vips_jpegsave_buffer(bare.get(), &encoded, &length, "Q", JPEG_QUALITY, "strip", TRUE,
                                          "optimize_coding", TRUE, nullptr);
  const std::unique_ptr<void, BufferFree> owned(encoded);
  if (failed != 0) refuse(PictureProblem::unreadable);
  rendition.bytes.assign(static_cast<const char*>(encoded), length);
  rendition.content_type = "image/jpeg";
  return rendition;
}

}  // namespace threadmere
