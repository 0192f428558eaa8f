// AttachmentFiles find an attachment's file in the archive that is open, and
// are the one way such a file is read. A stored filename names the file on
// the device it came from ("~/Library/Messages/Attachments/ab/01/<GUID>/<name>"
// on a Mac, "/var/mobile/Library/SMS/Attachments/..." or
// "~/Library/SMS/Attachments/..." on a phone); the part below Attachments/
// is looked up where this archive keeps those files:
// - the live database: the Attachments folder beside it, in the home;
// - a copied Messages folder: its Attachments folder;
// - a phone backup: the MediaDomain file Manifest.db lists under
//   Library/SMS/Attachments/<part> (decrypted in memory when the backup is
//   encrypted);
// - a bare database file: none, so every attachment is missing.
// Confinement: a file is read only when its real path (links resolved) lies
// inside the real attachments folder, or is exactly the backup file its
// Files row names; the descriptor that is read is checked again after it
// is opened. A filename that climbs out ("..") or lies elsewhere, and a
// link that leads out, is refused; a file that is not there (offloaded to
// iCloud, never copied) is missing. Nothing outside the archive is opened.
// Immutable; borrows the archive, which must outlive it; any thread may use
// it. An AttachmentFile belongs to the one request that opened it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/secret_bytes.h"

namespace threadmere {

class Archive;
class BackupAttachments;

enum class AttachmentRefusal {
  climbs_out,  // a ".." in the path
  elsewhere,   // absolute, or relative, outside any Attachments folder
  link_out,    // a link whose target lies outside the attachments folder or the backup file
  not_a_file,  // a folder, a device, a pipe
};
// "climbs_out", ...: what a log line may say of a refusal.
std::string_view attachment_refusal_name(AttachmentRefusal refusal);

// A stored filename read as text: the part below its Attachments/ folder,
// a refusal, or (for an empty name) neither.
struct AttachmentPath {
  std::optional<std::string> below_attachments;
  std::optional<AttachmentRefusal> refusal;
};
AttachmentPath parse_attachment_filename(std::string_view filename);

enum class AttachmentState { available, missing, refused };

// An attachment's file, open for reading. Move-only; closes its descriptor
// when it goes.
class AttachmentFile {
 public:
  AttachmentFile(AttachmentFile&& other) noexcept;
  AttachmentFile& operator=(AttachmentFile&&) = delete;
  AttachmentFile(const AttachmentFile&) = delete;
  AttachmentFile& operator=(const AttachmentFile&) = delete;
  ~AttachmentFile();

  // The clear length of the file.
  uint64_t size() const { return size_; }
  // Names this content as it is now (device, inode, length, time; or the
  // backup's fileID): a key for caches, holding no part of the path.
  const std::string& identity() const { return identity_; }
  bool encrypted() const { return key_.has_value(); }
  // The open file, for reading from its start; of an encrypted file, its
  // ciphertext.
  int descriptor() const { return descriptor_; }
  // The clear bytes of an encrypted file, decrypted into memory now, never
  // to a file. Throws BackupFormatError or std::filesystem::filesystem_error.
  SecretBytes decrypt() const;

 private:
  friend class AttachmentFiles;
  AttachmentFile(int descriptor, uint64_t size, std::string identity, std::optional<SecretBytes> key)
      : descriptor_(descriptor), size_(size), identity_(std::move(identity)), key_(std::move(key)) {}

  int descriptor_ = -1;
  uint64_t size_ = 0;
  std::string identity_;
  std::optional<SecretBytes> key_;
};

struct AttachmentLookup {
  AttachmentState state = AttachmentState::missing;
  std::optional<AttachmentRefusal> refusal;  // when refused
  std::optional<AttachmentFile> file;        // when available and opened
};

class AttachmentFiles {
 public:
  explicit AttachmentFiles(const Archive& archive);

  // Where the file stands, without opening it.
  AttachmentLookup locate(const std::optional<std::string>& filename) const { return find(filename, false); }
  // The same, with the file opened when it is available.
  AttachmentLookup open(const std::optional<std::string>& filename) const { return find(filename, true); }

  // The folder looked in; nullopt for a backup or a bare database file.
  const std::optional<std::filesystem::path>& folder() const { return folder_; }

 private:
  AttachmentLookup find(const std::optional<std::string>& filename, bool open) const;
  AttachmentLookup find_in_folder(const std::string& below, bool open) const;
  AttachmentLookup find_in_backup(const std::string& below, bool open) const;

  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> backup_;
  const BackupAttachments* backup_attachments_ = nullptr;
};

}  // namespace threadmere
