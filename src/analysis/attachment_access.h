// AttachmentAccess is the analysis side of an archive's attachments: the
// record of each attachment a message carries (what it is, whether its file
// is on this computer, and a picture's shown size), the thumbnails made of
// pictures, and the stored files handed out as downloads. It finds files
// through the store's AttachmentFiles (confinement included) and renders
// through the media layer; thumbnails and picture headers are kept in a
// RenditionCache in memory, never on disk. A record holds no path; an
// answer refused for a file's place says only why (AttachmentForbidden).
// ConversationAnalysis owns one for the life of the process; it borrows the
// archive. Thread-safe: requests use it side by side, each reading on a
// reader of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/rendition_cache.h"
#include "contracts/api_problem.h"
#include "contracts/json_text.h"
#include "media/picture_renditions.h"
#include "store/archive.h"
#include "store/attachment_files.h"
#include "store/attachments.h"
#include "store/secret_bytes.h"

namespace threadmere {

enum class AttachmentKind { image, video, audio, file };
// "image", "video", "audio", "file".
std::string_view attachment_kind_name(AttachmentKind kind);
// From the stated type (MIME type, else UTI, else the sent name's
// extension); stickers are images. Only the picture formats that renditions
// decode count as images: an SVG is a file.
AttachmentKind attachment_kind_of(const AttachmentRow& row);

struct AttachmentRecord {
  int64_t attachment_id = 0;
  std::optional<std::string> name;       // the name it was sent under
  std::optional<std::string> mime_type;
  std::optional<int64_t> bytes;          // as the row states it
  AttachmentKind kind = AttachmentKind::file;
  bool available = false;                // the file is on this computer, inside the archive
  std::optional<PictureHeader> size;     // an available picture's shown width and height

  // {attachment_id, name, mime_type, bytes, kind, available, width, height}.
  JsonValue to_json() const;
};

// The problems of the attachment routes, each built in one place.
ApiProblem not_a_picture();         // 415: not a picture we render
ApiProblem picture_too_large();     // 422: beyond the size, pixel or time limits
ApiProblem picture_unreadable();    // 422: damaged or cut short
ApiProblem attachment_unreadable(); // 422: an encrypted backup's file that does not decrypt

// The project's "forbidden" problem (403), for a file whose place is
// refused, with the reason kept for the log line the route writes.
class AttachmentForbidden : public ApiProblem {
 public:
  explicit AttachmentForbidden(AttachmentRefusal refusal) : ApiProblem(forbidden()), refusal_(refusal) {}
  AttachmentRefusal refusal() const { return refusal_; }

 private:
  AttachmentRefusal refusal_;
};

// A stored file on its way to the person as a download.
struct AttachmentDownload {
  std::string file_name;  // the sent name, cleaned for a header; "attachment" when it has none
  uint64_t size = 0;
  // Exactly one: the open file, or the clear bytes of an encrypted one.
  std::optional<AttachmentFile> file;
  SecretBytes clear;
};

class AttachmentAccess {
 public:
  explicit AttachmentAccess(const Archive& archive, size_t cache_bytes = RENDITION_CACHE_MAX_BYTES);
  AttachmentAccess(const AttachmentAccess&) = delete;
  AttachmentAccess& operator=(const AttachmentAccess&) = delete;

  // The records of each of these messages that has attachments, in ROWID
  // order. Reads each available picture's header (from the cache when kept).
  std::unordered_map<int64_t, std::vector<AttachmentRecord>> message_attachments(
      std::span<const int64_t> message_ids);

  // A rendition of the attachment's picture. Throws NotFound (attachment,
  // attachment_file), AttachmentForbidden, or ApiProblem not_a_picture,
  // picture_too_large, picture_unreadable.
  std::shared_ptr<const Rendition> thumbnail(int64_t attachment_id, RenditionSize size);

  // The stored file, whatever its type. Throws as thumbnail does for its
  // place (not found, forbidden, missing), or ApiProblem attachment_unreadable
  // when an encrypted file does not decrypt.
  AttachmentDownload download(int64_t attachment_id);

  // The record of one row, with its file looked up now.
  AttachmentRecord record_of(const AttachmentRow& row);

  const AttachmentFiles& files() const { return files_; }
  RenditionCache& cache() { return cache_; }

 private:
  AttachmentRow row(int64_t attachment_id) const;
  // The opened file, or the problem that ends the request.
  AttachmentFile open(const AttachmentRow& row) const;

  const Archive& archive_;
  AttachmentFiles files_;
  RenditionCache cache_;
};

// A sent file name made safe for a Content-Disposition header: no path, no
// quotes, backslashes or control characters; "attachment" when nothing stays.
std::string download_file_name(const std::optional<std::string>& transfer_name);

}  // namespace threadmere
