// The attachment rows of a Messages database: the attachment table (ROWID,
// guid, filename, mime_type, uti, transfer_name, total_bytes, is_sticker,
// created_date) reached from a message through message_attachment_join.
// Older databases lack some columns (a missing one reads as NULL) or the
// tables themselves (then nothing has an attachment). An AttachmentRow is a
// plain value; its filename is a private path, which no log line or answer
// may carry. The reads run on the Reader they are given, on its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/reader.h"

namespace threadmere {

struct AttachmentRow {
  int64_t attachment_id = 0;
  std::optional<std::string> guid;
  std::optional<std::string> filename;  // as stored: "~/Library/Messages/Attachments/..." and the like
  std::optional<std::string> mime_type;
  std::optional<std::string> uti;
  std::optional<std::string> transfer_name;  // the name it was sent under
  std::optional<int64_t> total_bytes;
  bool is_sticker = false;
  std::optional<int64_t> created_date;  // raw, as stored
  bool operator==(const AttachmentRow&) const = default;
};

// The row with this ROWID; nullopt when there is none (or no attachment table).
std::optional<AttachmentRow> read_attachment(const Reader& reader, int64_t attachment_id);

// The attachments of each of these messages that has any, in ROWID order.
std::unordered_map<int64_t, std::vector<AttachmentRow>> read_message_attachments(
    const Reader& reader, std::span<const int64_t> message_ids);

}  // namespace threadmere
