/*
 * Builds a list of files sorted by path, with one block of keys beside it, and answers lookups by
 * binary search. read() first collects the rows and sets wrapped keys aside with the position of
 * their entry, then unwraps them into the block, drops entries left without a key and sorts last.
 * Entries must not move before the last key is placed; afterwards key_index travels with its
 * entry.
 */
#include "store/backup_attachments.h"

#include <algorithm>
#include <cstring>

#include "store/archive_location.h"
#include "store/backup_file_record.h"
#include "store/backup_format_error.h"

namespace threadmere {
namespace {

constexpr int64_t FILE_FLAG = 1;

bool has_files_table(sqlite3* manifest) {
  Statement statement(manifest, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Files'");
  return statement.step();
}

}  // namespace

BackupAttachments BackupAttachments::read(sqlite3* manifest, const BackupClassKeys* class_keys) {
  BackupAttachments attachments;
  if (!has_files_table(manifest)) return attachments;
  // substr rather than LIKE, which would match without regard to case.
  Statement statement(manifest,
                      "SELECT fileID, relativePath, file FROM Files WHERE domain = ? AND flags = ? AND "
                      "substr(relativePath, 1, ?) = ? ORDER BY relativePath");
  // substr counts characters while size() counts bytes; the two agree because the prefix is plain
  // ASCII, 24 of each.
  statement.bind(1, BACKUP_MEDIA_DOMAIN)
      .bind(2, FILE_FLAG)
      .bind(3, static_cast<int64_t>(BACKUP_ATTACHMENTS_PATH.size()))
      .bind(4, BACKUP_ATTACHMENTS_PATH);

  // Holds a position and not a pointer, since files_ may move its entries as it grows.
  struct Wrapped {
    size_t file;
    std::string protected_key;
  };
  std::vector<Wrapped> wrapped;
  while (statement.step()) {
    const std::string_view file_id = statement.is_null(0) ? std::string_view() : statement.blob_view(0);
    const std::string_view path = statement.blob_view(1);
    // A path no longer than the prefix has nothing below the folder to look up.
    if (!is_backup_file_id(file_id) || path.size() <= BACKUP_ATTACHMENTS_PATH.size()) continue;
    File file{std::string(file_id), std::nullopt, std::nullopt};
    if (class_keys != nullptr) {
      try {
        BackupFileRecord record = parse_backup_file_record(statement.is_null(2) ? std::string_view() : statement.blob_view(2));
        if (!record.encryption_key) continue;
        file.clear_size = record.size;
        // The current size is the position this entry takes when it is appended below, so nothing
        // may skip that append once this has run.
        wrapped.push_back({attachments.files_.size(), std::move(*record.encryption_key)});
      } catch (const BackupFormatError&) {
        continue;
      }
    }
    attachments.files_.emplace_back(std::string(path.substr(BACKUP_ATTACHMENTS_PATH.size())), std::move(file));
  }

  if (class_keys != nullptr) {
    // One block for every key, so that none is copied as the list grows.
    attachments.keys_ = SecretBytes(wrapped.size() * BACKUP_KEY_BYTES);
    size_t unwrapped = 0;
    for (Wrapped& entry : wrapped) {
      try {
        const SecretBytes key = class_keys->unwrap_protected_key(entry.protected_key);
        // The copy takes a fixed number of bytes and would read past the end of a shorter key. A
        // skipped key leaves no gap: if the second of three fails, the third gets index 1.
        if (key.size() != BACKUP_KEY_BYTES) continue;
        std::memcpy(attachments.keys_.data() + unwrapped * BACKUP_KEY_BYTES, key.data(), BACKUP_KEY_BYTES);
        attachments.files_[entry.file].second.key_index = unwrapped++;
      } catch (const BackupFormatError&) {
        // Left without a key: the file counts as not in the backup.
      }
    }
    std::erase_if(attachments.files_, [](const auto& entry) { return !entry.second.key_index; });
  }
  // find needs the byte order of std::string, which is set here whatever order SQLite returned. Of
  // equal paths, the first one fetched stays first and is the one found.
  std::stable_sort(attachments.files_.begin(), attachments.files_.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  return attachments;
}

const BackupAttachments::File* BackupAttachments::find(std::string_view below_attachments) const {
  const auto found = std::lower_bound(files_.begin(), files_.end(), below_attachments,
                                      [](const auto& entry, std::string_view path) { return entry.first < path; });
  // lower_bound gives the first path not less than the one sought, which may be a different, later
  // one.
  if (found == files_.end() || found->first != below_attachments) return nullptr;
  return &found->second;
}

std::span<const unsigned char> BackupAttachments::key_of(const File& file) const {
  if (!file.key_index) return {};
  return keys_.span().subspan(*file.key_index * BACKUP_KEY_BYTES, BACKUP_KEY_BYTES);
}

}  // namespace threadmere
