/*
 * Folding a log into an image takes two passes. The first walks the log, extending one running
 * checksum from header to frame, and only records pointers to the pages it accepts. The second
 * sizes the image, copies those pages in log order and cuts the result to the last committed page
 * count. Both format errors are thrown before the image is changed.
 */
#include "store/write_ahead_log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "store/backup_format_error.h"

namespace threadmere {
namespace {

constexpr uint32_t WAL_MAGIC_LITTLE_ENDIAN = 0x377f0682;
constexpr uint32_t WAL_MAGIC_BIG_ENDIAN = 0x377f0683;
constexpr uint32_t WAL_FORMAT_VERSION = 3007000;
constexpr std::size_t DATABASE_PAGE_SIZE_OFFSET = 16;
constexpr std::size_t DATABASE_HEADER_BYTES = 100;
constexpr uint32_t SMALLEST_PAGE = 512;
constexpr uint32_t LARGEST_PAGE = 65536;

uint32_t big_endian_32(const unsigned char* bytes) {
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never reaches
  // the sign bit of an int.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// SQLite's log checksum: two running sums over 32-bit words, read in the
// byte order the magic names.
struct Checksum {
  uint32_t first = 0, second = 0;
  bool operator==(const Checksum&) const = default;

  // The sums carry over from call to call, so the order of calls matters. Bytes beyond the last
  // multiple of 8 are ignored; the callers pass 24, 8 or a page size, which leave none over.
  void add(const unsigned char* bytes, std::size_t length, bool big_endian) {
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
      first += word(bytes + at, big_endian) + second;
      // Uses first as just updated: from zero, the words 1 and 2 give first = 1, then second = 2 +
      // 1 = 3. Overflow wraps modulo 2^32.
      second += word(bytes + at + 4, big_endian) + first;
    }
  }

  static uint32_t word(const unsigned char* bytes, bool big_endian) {
    if (big_endian) return big_endian_32(bytes);
    return (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[0];
  }
};

struct Frame {
  uint32_t page_number;
  // Points into the caller's log, which must outlive the frame.
  const unsigned char* page;
};

// The database's page size from its header; 0 for an empty image.
uint32_t database_page_size(const SecretBytes& database) {
  if (database.size() < DATABASE_HEADER_BYTES) return 0;
  const uint32_t stored = (uint32_t{database.data()[DATABASE_PAGE_SIZE_OFFSET]} << 8) |
                          database.data()[DATABASE_PAGE_SIZE_OFFSET + 1];
  // 65536 does not fit the two-byte field, so it is stored as 1; bytes 0x10 0x00 give 4096.
  return stored == 1 ? LARGEST_PAGE : stored;
}

}  // namespace

void mark_rollback_journal_mode(SecretBytes& database) {
  if (database.size() < DATABASE_HEADER_BYTES) return;
  for (const std::size_t offset : {DATABASE_WRITE_VERSION_OFFSET, DATABASE_READ_VERSION_OFFSET}) {
    if (database.data()[offset] == 2) database.data()[offset] = 1;
  }
}

void apply_write_ahead_log(SecretBytes& database, std::string_view log) {
  const unsigned char* bytes = bytes_of(log);
  if (log.size() < WAL_HEADER_BYTES) {
    mark_rollback_journal_mode(database);
    return;
  }
  const uint32_t magic = big_endian_32(bytes);
  // The magic sets the word order for checksums only; the header fields themselves are read
  // big-endian either way.
  const bool big_endian = magic == WAL_MAGIC_BIG_ENDIAN;
  const uint32_t page_size = big_endian_32(bytes + 8);
  Checksum running;
  // Covers the 24 bytes before the stored checksum. The sums are not reset afterwards, so the
  // first frame's checksum builds on them.
  running.add(bytes, 24, big_endian);
  const bool valid_header = (magic == WAL_MAGIC_LITTLE_ENDIAN || magic == WAL_MAGIC_BIG_ENDIAN) &&
                            big_endian_32(bytes + 4) == WAL_FORMAT_VERSION && page_size >= SMALLEST_PAGE &&
                            page_size <= LARGEST_PAGE && (page_size & (page_size - 1)) == 0 &&
                            running == Checksum{big_endian_32(bytes + 24), big_endian_32(bytes + 28)};
  if (!valid_header) {
    mark_rollback_journal_mode(database);
    return;
  }
  if (const uint32_t own = database_page_size(database); own != 0 && own != page_size) {
    throw BackupFormatError("its write-ahead log's page size (" + std::to_string(page_size) +
                            ") is not the database's (" + std::to_string(own) + ")");
  }

  // The frames that count: matching salts, a checksum chain that holds, and
  // nothing after the last commit.
  std::vector<Frame> frames;
  std::size_t committed_frames = 0;
  uint32_t committed_pages = 0;
  const std::size_t frame_bytes = WAL_FRAME_HEADER_BYTES + page_size;
  // The subtraction cannot wrap, since at never passes the log's end. A partial last frame ends
  // the walk.
  for (std::size_t at = WAL_HEADER_BYTES; log.size() - at >= frame_bytes; at += frame_bytes) {
    const unsigned char* header = bytes + at;
    if (std::memcmp(header + 8, bytes + 16, 8) != 0) break;
    // Only the page number and commit count are summed from the frame header, not the salts or the
    // checksum itself.
    running.add(header, 8, big_endian);
    running.add(header + WAL_FRAME_HEADER_BYTES, page_size, big_endian);
    if (running != Checksum{big_endian_32(header + 16), big_endian_32(header + 20)}) break;
    const uint32_t page_number = big_endian_32(header);
    // Page numbers start at 1; a 0 would wrap in the page_number - 1 of the copy below.
    if (page_number == 0) break;
    frames.push_back({page_number, header + WAL_FRAME_HEADER_BYTES});
    if (const uint32_t pages = big_endian_32(header + 4); pages != 0) {
      // Commit counts of 0, 3, 0 over three frames leave two frames committed and a size of 3
      // pages; the third is dropped.
      committed_frames = frames.size();
      committed_pages = pages;
    }
  }
  frames.resize(committed_frames);
  if (frames.empty()) {
    mark_rollback_journal_mode(database);
    return;
  }

  // Each page the log adds to the database is a frame of its own, so no
  // page can lie beyond the database's pages and the log's frames together.
  const uint64_t most_pages = database.size() / page_size + frames.size();
  uint64_t highest_page = committed_pages;
  // A frame may name a page above the final count when a later commit shrank the database, so room
  // is made for it first.
  for (const Frame& frame : frames) highest_page = std::max<uint64_t>(highest_page, frame.page_number);
  if (highest_page > most_pages) {
    throw BackupFormatError("its write-ahead log puts page " + std::to_string(highest_page) +
                            " past the end of the database");
  }
  database.resize(std::max<std::size_t>(database.size(), static_cast<std::size_t>(highest_page) * page_size));
  // Log order matters: the later frame for a page overwrites the earlier one.
  for (const Frame& frame : frames) {
    std::memcpy(database.data() + static_cast<std::size_t>(frame.page_number - 1) * page_size, frame.page, page_size);
  }
  database.resize(static_cast<std::size_t>(committed_pages) * page_size);
  // Must follow the copying, since a frame for page 1 can bring back version bytes of 2.
  mark_rollback_journal_mode(database);
}

}  // namespace threadmere
