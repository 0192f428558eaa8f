// BackupAttachments are the message attachments a phone backup holds, as
// its Manifest.db lists them: the Files rows of domain MediaDomain under
// Library/SMS/Attachments/, each with the fileID that names its file in the
// backup folder (<backup>/<first two digits>/<fileID>). In an encrypted
// backup each row also holds the file's clear size and its key, wrapped
// with a class key: read() unwraps every one of them at once, so the class
// keys can be cleansed as soon as the backup is open, and only these files'
// own keys stay, together in one SecretBytes, cleansed when the object goes.
// A row that is not a file, whose fileID is not 40 hexadecimal digits, or
// whose record or key does not read is left out: that attachment is then
// simply not in the backup. Immutable once read; any thread may look up.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/backup_keys.h"
#include "store/secret_bytes.h"
#include "store/sqlite_handle.h"

namespace threadmere {

inline constexpr std::string_view BACKUP_MEDIA_DOMAIN = "MediaDomain";
inline constexpr std::string_view BACKUP_ATTACHMENTS_PATH = "Library/SMS/Attachments/";

class BackupAttachments {
 public:
  struct File {
    std::string file_id;  // 40 lower-case hexadecimal digits
    // An encrypted file's clear size and the index of its key; nullopt in
    // an unencrypted backup.
    std::optional<uint64_t> clear_size;
    std::optional<size_t> key_index;
  };

  BackupAttachments() = default;
  BackupAttachments(BackupAttachments&&) noexcept = default;
  BackupAttachments& operator=(BackupAttachments&&) noexcept = default;

  // Reads the rows from a connection on Manifest.db (decrypted, for an
  // encrypted backup, whose class keys are given). A manifest without a
  // Files table lists none. Throws DatabaseError when the table cannot be read.
  static BackupAttachments read(sqlite3* manifest, const BackupClassKeys* class_keys = nullptr);

  // The file listed for a path below Library/SMS/Attachments/; null when none is.
  const File* find(std::string_view below_attachments) const;
  // The key of an encrypted file (BACKUP_KEY_BYTES), valid while this lives.
  std::span<const unsigned char> key_of(const File& file) const;

  size_t size() const { return files_.size(); }

 private:
  std::vector<std::pair<std::string, File>> files_;  // by path below Attachments/, ascending
  SecretBytes keys_;
};

}  // namespace threadmere
