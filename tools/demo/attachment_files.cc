/*
 * Gives a finished demo database real attachment files in two stages. The first walks the
 * attachment rows in ROWID order, draws from one seeded generator what each gets, encodes each
 * distinct picture once, stores true sizes and adds the hostile rows, all in one transaction; its
 * result lists paths with shared byte strings. The second writes that list to a new folder,
 * turning shared strings into hard links. The order of draws makes a seed repeatable, so a draw
 * added, removed or moved changes the files of later rows.
 */
#include "demo/attachment_files.h"

#include <vips/vips.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <span>
#include <system_error>
#include <tuple>

#include "demo/random.h"
#include "demo/sqlite_rows.h"

namespace threadmere::demo {
namespace {

// Seeds which attachment gets which file.
constexpr uint64_t FILES_SALT = 0x70696374757265ULL;
// Seeds the hostile rows' guids.
constexpr uint64_t HOSTILE_GUID_SALT = 0x686f7374696c65ULL;
// Most files are on the computer; the rest were offloaded or never copied.
constexpr uint32_t WRITTEN_PER_MILLE = 850;

constexpr std::string_view MAC_FOLDER = "~/Library/Messages/Attachments/";
constexpr std::string_view PHONE_FOLDERS[] = {"~/Library/SMS/Attachments/", "/var/mobile/Library/SMS/Attachments/"};

// The numeric values of Format and Shape go into the seed in encode(), so reordering either enum
// redraws the pictures.
enum class Format { jpeg, heic, png, gif };
enum class Shape { landscape, portrait, square, panorama };

// One picture that many attachments share.
struct Look {
  Format format;
  Shape shape;
  int palette;
  int orientation;  // the EXIF tag; the pixels are stored turned to match
  // Orders the map of finished pictures, so every field must take part: without orientation, a
  // turned picture would be handed out for an upright one.
  bool operator<(const Look& other) const {
    return std::tie(format, shape, palette, orientation) <
           std::tie(other.format, other.shape, other.palette, other.orientation);
  }
};

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, ObjectUnref>;

// Copies the error buffer before clearing it; left uncleared, the next failure's message would
// carry this one's text as well.
[[noreturn]] void vips_failed(std::string_view doing) {
  std::string text = "libvips failed to " + std::string(doing) + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(text);
}

// Called before each picture; call_once starts the library the first time. If starting throws, the
// flag stays unset and the next call tries again.
void start_vips() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (VIPS_INIT("make_demo_archive") != 0) vips_failed("start");
    // Each picture is made once; nothing is worth keeping.
    vips_cache_set_max(0);
  });
}

// Runs one libvips step and puts its result in place of the input. The operation holds its own
// reference to an input it still needs, so ours can be dropped. On failure image keeps its old
// value.
template <typename Make>
void apply(Image& image, std::string_view doing, Make&& make) {
  VipsImage* out = nullptr;
  if (make(image.get(), &out) != 0) vips_failed(doing);
  image.reset(out);
}

std::pair<int, int> size_of(Shape shape) {
  switch (shape) {
    case Shape::landscape:
      return {960, 720};
    case Shape::portrait:
      return {720, 960};
    case Shape::square:
      return {800, 800};
    case Shape::panorama:
      break;
  }
  return {1600, 480};
}

struct Rgb {
  double red, green, blue;
};
struct Palette {
  Rgb sky_top, sky_bottom, sun, far_hills, near_hills;
};
// Dawn, noon, dusk, night: different enough to tell the pictures apart.
constexpr Palette PALETTES[] = {
    {{250, 176, 120}, {255, 226, 180}, {255, 248, 220}, {150, 120, 140}, {90, 80, 100}},
    {{70, 140, 220}, {190, 225, 250}, {255, 250, 210}, {90, 150, 100}, {50, 110, 60}},
    {{60, 40, 110}, {240, 120, 90}, {255, 200, 120}, {110, 60, 90}, {50, 30, 60}},
    {{10, 20, 50}, {40, 60, 110}, {235, 235, 220}, {30, 45, 70}, {15, 25, 40}},
};

// A vertical gradient from top to bottom, three bands of uchar sRGB, in memory so it can be drawn on.
Image gradient(int width, int height, Rgb top, Rgb bottom) {
  VipsImage* raw = nullptr;
  // Makes a column one pixel wide whose two bands hold x and y; band 1, taken next, is therefore
  // the row number.
  if (vips_xyz(&raw, 1, height, nullptr) != 0) vips_failed("make a gradient");
  Image image(raw);
  apply(image, "take a band", [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 1, nullptr); });
  // Each channel is offset + row * scale. With red from 70 to 190 over 720 rows the scale is 1/6,
  // so row 360 gets 70 + 60 = 130.
  double scale[] = {(bottom.red - top.red) / height, (bottom.green - top.green) / height,
                    (bottom.blue - top.blue) / height};
  double offset[] = {top.red, top.green, top.blue};
  apply(image, "colour a gradient", [&](VipsImage* in, VipsImage** out) {
    return vips_linear(in, out, scale, offset, 3, "uchar", TRUE, nullptr);
  });
  apply(image, "widen a gradient",
        [&](VipsImage* in, VipsImage** out) { return vips_embed(in, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr); });
  apply(image, "name the colours", [](VipsImage* in, VipsImage** out) {
    return vips_copy(in, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  });
  // Drawing changes pixels in place, while the steps so far compute them on demand, so the picture
  // is rendered into memory here.
  VipsImage* memory = vips_image_copy_memory(image.get());
  if (memory == nullptr) vips_failed("hold a picture");
  image.reset(memory);
  return image;
}

void circle(VipsImage* image, Rgb colour, int cx, int cy, int radius) {
  double ink[] = {colour.red, colour.green, colour.blue};
  if (vips_draw_circle(image, ink, 3, cx, cy, radius, "fill", TRUE, nullptr) != 0) vips_failed("draw");
}

void rectangle(VipsImage* image, Rgb colour, int left, int top, int width, int height) {
  double ink[] = {colour.red, colour.green, colour.blue};
  if (vips_draw_rect(image, ink, 3, left, top, width, height, "fill", TRUE, nullptr) != 0) vips_failed("draw");
}

// A sky, a sun and two ranges of hills.
Image landscape(int width, int height, const Palette& palette, Rng& rng) {
  Image image = gradient(width, height, palette.sky_top, palette.sky_bottom);
  const int unit = std::min(width, height);
  // At 960 by 720 the sun has radius 60 and a centre 120 to 240 down, which keeps the whole disc
  // in the picture.
  circle(image.get(), palette.sun, static_cast<int>(rng.between(width / 6, width * 5 / 6)),
         static_cast<int>(rng.between(height / 6, height / 3)), unit / 12);
  // Far hills come first so that the near ones cover them. Each is the cap of a large circle: at
  // height 720 a radius of 400 puts the centre at 480 + 300 = 780, below the picture, and the top
  // at 380.
  for (int hill = 0; hill < 4; ++hill) {
    const int radius = static_cast<int>(rng.between(unit / 2, unit));
    circle(image.get(), palette.far_hills, static_cast<int>(rng.between(0, width)),
           height * 2 / 3 + radius * 3 / 4, radius);
  }
  for (int hill = 0; hill < 3; ++hill) {
    const int radius = static_cast<int>(rng.between(unit / 2, unit));
    circle(image.get(), palette.near_hills, static_cast<int>(rng.between(0, width)), height * 5 / 6 + radius * 4 / 5,
           radius);
  }
  return image;
}

// A phone's screen of a chat: a title bar and bubbles on either side.
Image screenshot(int width, int height, int palette, Rng& rng) {
  // Odd palette numbers give a dark screen, even ones a light one. The number also seeds the
  // generator, so two dark screens still differ in their bubbles.
  const bool dark = palette % 2 == 1;
  const Rgb background = dark ? Rgb{18, 18, 20} : Rgb{250, 250, 252};
  Image image = gradient(width, height, background, background);
  rectangle(image.get(), dark ? Rgb{36, 36, 40} : Rgb{235, 235, 240}, 0, 0, width, height / 10);
  const int margin = width / 24;
  // At height 720 bubbles start at 90, lie 14 apart and stop once top reaches 648; the gap keeps
  // the loop moving.
  for (int top = height / 8; top < height - height / 10;) {
    const bool mine = rng.per_mille(450);
    const int bubble_width = static_cast<int>(rng.between(width / 3, width * 3 / 4));
    const int bubble_height = static_cast<int>(rng.between(height / 22, height / 9));
    const Rgb colour = mine ? Rgb{10, 132, 255} : (dark ? Rgb{58, 58, 60} : Rgb{229, 229, 234});
    rectangle(image.get(), colour, mine ? width - margin - bubble_width : margin, top, bubble_width, bubble_height);
    top += bubble_height + height / 50;
  }
  return image;
}

// The buffer comes from GLib's allocator, so it has to go back through g_free once its bytes are
// copied.
std::string take(void* buffer, size_t length) {
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// Seeds its generator from the plan's seed and the look alone, so a picture does not depend on
// which row asks first. Each field has its own byte: a JPEG landscape with palette 2 and
// orientation 6 mixes in 2 * 256 + 6 = 518.
std::string encode(const Look& look, uint64_t seed) {
  start_vips();
  Rng rng(mix64(seed ^ (static_cast<uint64_t>(look.format) << 24) ^ (static_cast<uint64_t>(look.shape) << 16) ^
                (static_cast<uint64_t>(look.palette) << 8) ^ static_cast<uint64_t>(look.orientation)));
  auto [width, height] = size_of(look.shape);
  Image image = look.format == Format::png ? screenshot(width / 2, height * 3 / 4, look.palette, rng)
                                           : landscape(width, height, PALETTES[look.palette], rng);
  if (look.format == Format::gif) {
    apply(image, "shrink", [](VipsImage* in, VipsImage** out) { return vips_resize(in, out, 0.4, nullptr); });
  }
  // Stored turned the other way, so that the tag turns it upright again.
  const std::optional<VipsAngle> stored = look.orientation == 6   ? std::optional(VIPS_ANGLE_D270)
                                          : look.orientation == 8 ? std::optional(VIPS_ANGLE_D90)
                                          : look.orientation == 3 ? std::optional(VIPS_ANGLE_D180)
                                                                  : std::nullopt;
  // Tag 6 asks a viewer for a quarter turn clockwise, so the pixels are stored turned by 270
  // degrees and 270 + 90 comes full circle; tag 8 swaps the two angles. A 960 by 720 landscape
  // under tag 6 is stored as 720 by 960.
  if (stored) {
    apply(image, "turn", [&](VipsImage* in, VipsImage** out) { return vips_rot(in, out, *stored, nullptr); });
  }
  // Metadata may be set only on an image no one else shares, hence the private copy, which does
  // not duplicate the pixels.
  if (look.orientation != 1) {
    apply(image, "copy", [](VipsImage* in, VipsImage** out) { return vips_copy(in, out, nullptr); });
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, look.orientation);
  }
  void* buffer = nullptr;
  size_t length = 0;
  int failed = 0;
  switch (look.format) {
    case Format::jpeg:
      failed = vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 82, nullptr);
      break;
    case Format::heic:
      failed = vips_heifsave_buffer(image.get(), &buffer, &length, "Q", 50, "effort", 0, "compression",
                                    VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr);
      break;
    case Format::png:
      failed = vips_pngsave_buffer(image.get(), &buffer, &length, "compression", 6, nullptr);
      break;
    case Format::gif:
      failed = vips_gifsave_buffer(image.get(), &buffer, &length, nullptr);
      break;
  }
  if (failed != 0) vips_failed("encode a picture");
  return take(buffer, length);
}

// A one-page PDF saying its name: enough for a viewer to open.
std::string small_pdf() {
  const std::string stream = "BT /F1 24 Tf 72 720 Td (Demo document) Tj ET";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  // Objects are numbered from 1 in array order, and references such as 4 0 R above rely on it.
  // Each offset is noted before its object is added; the first is 9, the length of the header
  // line.
  for (size_t index = 0; index < std::size(objects); ++index) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
  }
  const size_t table = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char line[24];
    // A table entry must be exactly 20 bytes, so the offset is padded to ten digits and the blank
    // before the line end has to stay. The closing zero byte makes it 21 of the 24.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
  return pdf;
}

// Adding 10 to a remainder below 90 keeps two digits at the end: 123 gives 33 + 10, so the number
// ends in 0143.
std::string small_vcard(uint64_t number) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Contact;Shared;;;\r\nFN:Shared Contact " + std::to_string(number) +
         "\r\nTEL;TYPE=CELL:+1 555 01" + std::to_string(10 + number % 90) + "\r\nEND:VCARD\r\n";
}

// What the row's stated type says to write; nullopt: a file never written (video, audio).
std::optional<Format> picture_format_of(std::string_view mime_type) {
  if (mime_type == "image/jpeg") return Format::jpeg;
  if (mime_type == "image/heic") return Format::heic;
  if (mime_type == "image/png") return Format::png;
  if (mime_type == "image/gif") return Format::gif;
  return std::nullopt;
}

// A PNG draws a shape too, which portrait then overrules. Four palettes, four shapes and four JPEG
// orientations allow 64 JPEG, 16 HEIC, 16 GIF and 4 PNG looks, so at most 100 pictures are
// encoded.
Look draw_look(Format format, Rng& rng) {
  static constexpr Shape SHAPES[] = {Shape::landscape, Shape::landscape, Shape::portrait,
                                     Shape::portrait,  Shape::square,    Shape::panorama};
  Look look{format, rng.pick(std::span<const Shape>(SHAPES)), static_cast<int>(rng.below(std::size(PALETTES))), 1};
  if (format == Format::png) look.shape = Shape::portrait;
  // Cameras store JPEGs as the sensor saw them and tag how to turn them.
  if (format == Format::jpeg && rng.per_mille(300)) {
    static constexpr int TURNED[] = {6, 6, 8, 3};
    look.orientation = rng.pick(std::span<const int>(TURNED));
  }
  return look;
}

struct StoredRow {
  int64_t rowid;
  std::string filename;
  std::string mime_type;
};

// Reads the whole table first, so that no SELECT is open while the caller updates rows; ROWID
// order fixes which draws each row gets. NULL becomes an empty string, and an empty filename later
// fails the folder test, which leaves its row alone.
std::vector<StoredRow> attachment_rows(sqlite3* db) {
  Statement select = prepare(db, "SELECT ROWID, filename, mime_type FROM attachment ORDER BY ROWID");
  std::vector<StoredRow> rows;
  while (true) {
    const int stepped = sqlite3_step(select.get());
    if (stepped == SQLITE_DONE) break;
    if (stepped != SQLITE_ROW) fail(db, "read attachments");
    auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(select.get(), column);
      return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
    };
    rows.push_back({sqlite3_column_int64(select.get(), 0), text(1), text(2)});
  }
  return rows;
}

int64_t message_of(sqlite3* db, int64_t attachment_id) {
  Statement select = prepare(db, "SELECT message_id FROM message_attachment_join WHERE attachment_id = ?");
  sqlite3_bind_int64(select.get(), 1, attachment_id);
  if (sqlite3_step(select.get()) != SQLITE_ROW) fail(db, "find an attachment's message");
  return sqlite3_column_int64(select.get(), 0);
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out errors the destructor would swallow; a file that could not be opened
  // ends in the same exception.
  if (!stream.flush()) {
    throw std::filesystem::filesystem_error("write", path, std::make_error_code(std::errc::io_error));
  }
}

}  // namespace

AttachmentFiles complete_attachments(const ArchivePlan& plan, sqlite3* db, bool phone) {
  Rng rng(mix64(plan.seed ^ FILES_SALT));
  std::map<Look, std::shared_ptr<const std::string>> drawn;
  const auto pdf = std::make_shared<const std::string>(small_pdf());
  AttachmentFiles result;

  // Renames, sizes and hostile rows take effect together at COMMIT; an exception before it leaves
  // nothing committed.
  exec(db, "BEGIN");
  Statement resize = prepare(db, "UPDATE attachment SET total_bytes = ? WHERE ROWID = ?");
  Statement rename = prepare(db, "UPDATE attachment SET filename = ? WHERE ROWID = ?");
  std::vector<int64_t> picture_rows;  // written pictures, for the hostile rows to join
  for (const StoredRow& row : attachment_rows(db)) {
    if (!row.filename.starts_with(MAC_FOLDER)) continue;
    const std::string below = row.filename.substr(MAC_FOLDER.size());
    if (phone) {
      // Not drawn: the same seed gives the same files in chat.db and in a backup.
      const std::string named = std::string(PHONE_FOLDERS[row.rowid % std::size(PHONE_FOLDERS)]) + below;
      sqlite3_bind_text(rename.get(), 1, named.data(), static_cast<int>(named.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(rename.get(), 2, row.rowid);
      if (sqlite3_step(rename.get()) != SQLITE_DONE) fail(db, "rename an attachment");
      // A statement has to be reset before it can be bound for the next row.
      sqlite3_reset(rename.get());
    }
    const std::optional<Format> format = picture_format_of(row.mime_type);
    std::shared_ptr<const std::string> bytes;
    const bool written = rng.per_mille(WRITTEN_PER_MILLE);
    if (format) {
      // Drawn even when the file stays missing, so that later rows see the same numbers either
      // way.
      const Look look = draw_look(*format, rng);
      if (written) {
        // A new look gets an empty slot and is encoded once; later rows share the string.
        auto& picture = drawn[look];
        if (!picture) picture = std::make_shared<const std::string>(encode(look, plan.seed));
        bytes = picture;
        ++result.pictures;
        picture_rows.push_back(row.rowid);
      }
    } else if (row.mime_type == "application/pdf" && written) {
      bytes = pdf;
      ++result.documents;
    } else if (row.mime_type == "text/vcard" && written) {
      bytes = std::make_shared<const std::string>(small_vcard(rng.below(1000)));
      ++result.documents;
    }
    // A missing file's row stays, with the size it already had.
    if (!bytes) {
      ++result.missing;
      continue;
    }
    sqlite3_bind_int64(resize.get(), 1, static_cast<int64_t>(bytes->size()));
    sqlite3_bind_int64(resize.get(), 2, row.rowid);
    if (sqlite3_step(resize.get()) != SQLITE_DONE) fail(db, "size an attachment");
    sqlite3_reset(resize.get());
    result.files.push_back({below, std::move(bytes), false});
  }

  // Three hostile rows, each beside a picture of a different message.
  if (picture_rows.size() >= 3) {
    const std::string_view folder = phone ? PHONE_FOLDERS[0] : MAC_FOLDER;
    // Index 2 is the link's place in hostile_names, so its path carries the same GUID that the
    // loop below gives its row.
    const Guid link_guid = make_guid(plan.seed ^ HOSTILE_GUID_SALT, 2);
    const std::string link_below = "ff/00/" + std::string(link_guid.view()) + "/IMG_0002.JPG";
    // The first name climbs out of 00, ff and Attachments, and so ends at the database beside that
    // folder.
    const std::string hostile_names[] = {
        std::string(folder) + "ff/00/../../../" + (phone ? "sms.db" : "chat.db"),
        "/etc/passwd",
        std::string(folder) + link_below,
    };
    Statement insert = prepare(db,
                               "INSERT INTO attachment (guid, original_guid, created_date, start_date, filename, uti, "
                               "mime_type, transfer_state, is_outgoing, transfer_name, total_bytes) "
                               "VALUES (?1, ?1, 0, 0, ?2, 'public.jpeg', 'image/jpeg', 5, 0, ?3, 1024)");
    Statement join = prepare(db, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)");
    for (size_t index = 0; index < std::size(hostile_names); ++index) {
      const Guid guid = make_guid(plan.seed ^ HOSTILE_GUID_SALT, index);
      const std::string transfer_name = "IMG_000" + std::to_string(index) + ".JPG";
      sqlite3_bind_text(insert.get(), 1, guid.text, 36, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 2, hostile_names[index].data(), static_cast<int>(hostile_names[index].size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 3, transfer_name.data(), static_cast<int>(transfer_name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) fail(db, "add a hostile attachment");
      sqlite3_reset(insert.get());
      // Picks pictures a quarter, half and three quarters of the way through: 25, 50 and 75 of
      // 100. With only 3 the positions are 0, 1 and 2, still distinct.
      const int64_t message = message_of(db, picture_rows[(index + 1) * picture_rows.size() / 4]);
      sqlite3_bind_int64(join.get(), 1, message);
      // Has to be read before the join row is inserted, which would replace it as the last ROWID.
      sqlite3_bind_int64(join.get(), 2, sqlite3_last_insert_rowid(db));
      if (sqlite3_step(join.get()) != SQLITE_DONE) fail(db, "join a hostile attachment");
      sqlite3_reset(join.get());
      ++result.hostile;
    }
    result.files.push_back({link_below, nullptr, true});
  }
  exec(db, "COMMIT");
  return result;
}

AttachmentFiles complete_attachments_of(const ArchivePlan& plan, const std::filesystem::path& path, bool phone) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Owned before the result is checked, because SQLite usually gives a handle even on failure; it
  // carries the error message and still has to be closed.
  Connection db(raw);
  if (opened != SQLITE_OK) fail(db.get(), "open the archive");
  return complete_attachments(plan, db.get(), phone);
}

void place_attachment_files(const AttachmentFiles& files, const std::filesystem::path& folder) {
  if (std::filesystem::exists(folder)) {
    throw std::filesystem::filesystem_error("place attachments", folder, std::make_error_code(std::errc::file_exists));
  }
  std::filesystem::create_directories(folder);
  // Keyed by the string's address, not its contents: files are alike when they share one string.
  // The list keeps the strings alive, so an address cannot come to mean another.
  std::map<const std::string*, std::filesystem::path> first_of;
  for (const AttachmentFile& file : files.files) {
    const std::filesystem::path path = folder / file.below_attachments;
    std::filesystem::create_directories(path.parent_path());
    // Handled first because a link has no bytes to look up or write. Its target is stored as text
    // and need not exist.
    if (file.link_out) {
      std::filesystem::create_symlink(std::string(LINK_OUT_TARGET), path);
      continue;
    }
    const auto [first, inserted] = first_of.try_emplace(file.bytes.get(), path);
    std::error_code linked;
    // Later files with the same bytes link to the first. If that fails, for instance at the file
    // system's limit of links per file, a full copy is written instead.
    if (!inserted) std::filesystem::create_hard_link(first->second, path, linked);
    if (inserted || linked) write_bytes(path, *file.bytes);
  }
}

// Pictures, documents and missing together count each row from the Mac folder once; hostile counts
// the added rows.
std::string describe(const AttachmentFiles& files) {
  return std::to_string(files.pictures) + " pictures, " + std::to_string(files.documents) + " documents, " +
         std::to_string(files.missing) + " missing, " + std::to_string(files.hostile) + " hostile";
}

}  // namespace threadmere::demo
