// Real files for a demo archive's attachments (--attachment-files): small
// pictures drawn and encoded with libvips (landscapes as JPEG, some stored
// turned and tagged with their EXIF orientation; HEIC photos; PNG
// screenshots; landscape, portrait, square and panorama shapes) for most of
// the picture attachments the writer listed, small documents and cards for
// most of the others, the rest left missing, as offloaded or never copied
// files are (videos and audio always are). Each written file's row gets the
// file's real size. Three hostile rows join three messages that carry
// pictures: a filename that climbs out of the Attachments folder, an
// absolute one elsewhere, and one whose file is a link that leads out.
//
// Which attachment gets which file draws from a stream of its own (the
// plan's seed and a salt of its own), so the rows the writer wrote are
// untouched apart from their sizes (and, in a backup, the phone's folder in
// their filenames), and the same seed always gives the same files. The
// database is changed after the writer is done; without --attachment-files
// nothing here runs and the archive is as before. A few distinct pictures
// are drawn and shared by many attachments, so that a large archive is
// written in seconds. Everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "demo/archive_plan.h"

namespace threadmere::demo {

// One file below the Attachments folder: its bytes, or a link that leads out.
struct AttachmentFile {
  std::string below_attachments;  // "ab/07/<GUID>/IMG_1234.HEIC"
  std::shared_ptr<const std::string> bytes;  // shared by every file drawn alike; null for the link
  bool link_out = false;
};

struct AttachmentFiles {
  std::vector<AttachmentFile> files;
  uint64_t pictures = 0, documents = 0, missing = 0, hostile = 0;
};

// Completes a database the writer wrote (chat.db, or a backup's sms.db with
// phone set: its rows then name files as a phone does,
// ~/Library/SMS/Attachments/... or /var/mobile/Library/SMS/Attachments/...)
// and answers the files to place. Throws std::runtime_error.
AttachmentFiles complete_attachments(const ArchivePlan& plan, sqlite3* db, bool phone);
// The same on the database file at path.
AttachmentFiles complete_attachments_of(const ArchivePlan& plan, const std::filesystem::path& path, bool phone);

// Writes the files under folder, which must not exist yet; files drawn
// alike are hard links of one another where the file system allows.
// Throws std::filesystem::filesystem_error.
void place_attachment_files(const AttachmentFiles& files, const std::filesystem::path& folder);

// The link target that leads out of a Mac's Attachments folder, from a
// file's folder (Attachments/xx/yy/<GUID>/) to the database beside it.
inline constexpr std::string_view LINK_OUT_TARGET = "../../../../chat.db";
// The same in a backup, from <backup>/<xx>/ to the backup's manifest.
inline constexpr std::string_view BACKUP_LINK_OUT_TARGET = "../Manifest.db";

// "1234 pictures, 56 documents, 78 missing, 3 hostile".
std::string describe(const AttachmentFiles& files);

}  // namespace threadmere::demo
