/*
 * Turns a filename stored in a Messages database into an answer of available, missing or refused
 * and, on request, an open descriptor. The constructor picks the source: an Attachments folder, a
 * backup's list of files, or neither. A lookup first judges the filename as text alone, then
 * resolves links and compares the real path with the source, and last hands that real path to
 * open_checked. The descriptor passes from there through Opened, which does not close it, to an
 * AttachmentFile, which does.
 */
#include "store/attachment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include "store/archive.h"
#include "store/archive_location.h"
#include "store/backup_attachments.h"
#include "store/backup_cipher.h"
#include "store/opened_archive.h"

namespace threadmere {
namespace {

// Where devices put attachments. A Mac's home may be written out
// ("/Users/<name>/Library/Messages/Attachments/"), so the Mac's folder is
// also recognized after a home of one folder under /Users.
constexpr std::string_view HOME_PREFIXES[] = {"~/Library/Messages/Attachments/", "~/Library/SMS/Attachments/",
                                              "/var/mobile/Library/SMS/Attachments/",
                                              "/private/var/mobile/Library/SMS/Attachments/"};
// This one ends with a slash and the next begins with one, so the home's name is what lies between
// them and the slash after it stays with the rest.
constexpr std::string_view MAC_USERS = "/Users/";
constexpr std::string_view MAC_ATTACHMENTS = "/Library/Messages/Attachments/";

AttachmentLookup missing() { return {AttachmentState::missing, std::nullopt, std::nullopt}; }
AttachmentLookup refused(AttachmentRefusal refusal) { return {AttachmentState::refused, refusal, std::nullopt}; }

// The real path, links resolved; nullopt with errno set when it fails.
std::optional<std::string> real_path(const std::filesystem::path& path) {
  // Given no buffer, realpath allocates the result, which must go to free. A null result is not
  // freed, so errno reaches the callers unchanged, and they tell ELOOP from other failures by it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Compares text only, so both paths must be resolved already. The folder itself does not count as
// inside. With folder "/a/b", "/a/b/c" passes, while "/a/bc/d" fails because its character 4 is
// "c" and not a slash; the length test comes first and keeps that index in range.
bool lies_inside(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() + 1 && path.starts_with(folder) &&
         (folder.ends_with('/') || path[folder.size()] == '/');
}

// What the kernel says the descriptor is open on; nullopt where /proc is not there.
std::optional<std::string> opened_path(int descriptor) {
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  // readlink adds no terminator and cuts a long target without an error, so a result that fills
  // the buffer may be incomplete and counts as unknown.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

// A plain carrier: whoever receives it must close the descriptor, which stays -1 when the file was
// only looked at.
struct Opened {
  int descriptor = -1;
  struct stat status {};
};

// Opens the real path found before, refusing a link put in its place since
// and anything that is not a regular file; the opened descriptor must still
// be at that path. Answers the refusal or missing lookup, or the descriptor.
std::variant<Opened, AttachmentLookup> open_checked(const std::string& real, bool open_it) {
  Opened opened;
  if (!open_it) {
    if (::stat(real.c_str(), &opened.status) != 0) return missing();
    if (!S_ISREG(opened.status.st_mode)) return refused(AttachmentRefusal::not_a_file);
    return opened;
  }
  // Non-blocking, so that a pipe put there cannot hold the request.
  opened.descriptor = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // O_NOFOLLOW gives ELOOP when the last part of the path is a link. It says nothing of the
  // folders before it; the comparison with opened_path covers those. Other failures, lack of
  // permission among them, count as missing.
  if (opened.descriptor < 0) return errno == ELOOP ? refused(AttachmentRefusal::link_out) : missing();
  // No object owns the descriptor yet, so each return between here and the final one must go
  // through this or the descriptor leaks.
  auto close_on_refusal = [&](AttachmentLookup lookup) {
    ::close(opened.descriptor);
    return lookup;
  };
  if (::fstat(opened.descriptor, &opened.status) != 0) return close_on_refusal(missing());
  if (!S_ISREG(opened.status.st_mode)) return close_on_refusal(refused(AttachmentRefusal::not_a_file));
  // The path was free of links when resolved, so a different text means that something on the way
  // was replaced or moved. A file deleted meanwhile reads as its path with " (deleted)" added and
  // is refused too.
  if (const std::optional<std::string> now = opened_path(opened.descriptor); now && *now != real) {
    return close_on_refusal(refused(AttachmentRefusal::link_out));
  }
  // Non-blocking mode was wanted for the open alone. A failed F_GETFL gives -1, which as a mask
  // would set nearly every flag, hence the test.
  const int flags = ::fcntl(opened.descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(opened.descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return opened;
}

// A replaced, resized or rewritten file gets another text, so a cache entry under the old one is
// no longer found. With an empty name, device 2049, inode 131, 5120 bytes and a time of 1700000000
// s and 5 ns give "file::2049:131:5120:1700000000.5". The size is the one on disk, also for an
// encrypted file.
std::string identity_of(std::string_view kind, const struct stat& status, std::string_view name = {}) {
  return std::string(kind) + ":" + std::string(name) + ":" + std::to_string(status.st_dev) + ":" +
         std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) + ":" +
         std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

}  // namespace

std::string_view attachment_refusal_name(AttachmentRefusal refusal) {
  switch (refusal) {
    case AttachmentRefusal::climbs_out:
      return "climbs_out";
    case AttachmentRefusal::elsewhere:
      return "elsewhere";
    case AttachmentRefusal::link_out:
      return "link_out";
    // Leaves the switch so that the function returns a text on every path, even for a value that
    // is none of the enumerators.
    case AttachmentRefusal::not_a_file:
      break;
  }
  return "not_a_file";
}

AttachmentPath parse_attachment_filename(std::string_view filename) {
  if (filename.empty()) return {};
  // System calls end a path at the first NUL, so the text checked here and the file opened later
  // could differ.
  if (filename.find('\0') != std::string_view::npos) return {std::nullopt, AttachmentRefusal::elsewhere};
  std::optional<std::string_view> below;
  for (const std::string_view prefix : HOME_PREFIXES) {
    if (filename.starts_with(prefix)) below = filename.substr(prefix.size());
  }
  if (!below && filename.starts_with(MAC_USERS)) {
    const std::string_view home = filename.substr(MAC_USERS.size());
    const size_t slash = home.find('/');
    // "/Users/me/Library/Messages/Attachments/ab/x.jpg" leaves home as "me/Library/...", slash as
    // 2 and below as "ab/x.jpg". An empty home name (slash 0) does not match, nor does a deeper
    // home, since the first slash must begin the Attachments part.
    if (slash != std::string_view::npos && slash > 0 && home.substr(slash).starts_with(MAC_ATTACHMENTS)) {
      below = home.substr(slash + MAC_ATTACHMENTS.size());
    }
  }
  // Every part of the path is looked at, on either side of the folder: a
  // ".." anywhere is a climb, even one that would come back inside.
  for (size_t start = 0; start <= filename.size();) {
    // Without a further slash, find gives npos, which min turns into the length; start then passes
    // the end and the loop stops. "a/.." is read as "a" (0 to 1) and ".." (2 to 4). This runs
    // before the test for a known folder, so "../x" is climbs_out and not elsewhere.
    const size_t end = std::min(filename.find('/', start), filename.size());
    if (filename.substr(start, end - start) == "..") return {std::nullopt, AttachmentRefusal::climbs_out};
    start = end + 1;
  }
  if (!below) return {std::nullopt, AttachmentRefusal::elsewhere};
  std::string parts;
  for (size_t start = 0; start <= below->size();) {
    const size_t end = std::min(below->find('/', start), below->size());
    const std::string_view part = below->substr(start, end - start);
    // Empty and "." parts are dropped, so "ab//./01/x" becomes "ab/01/x". A backup's list is
    // searched by exact text and would not find the longer spelling.
    if (!part.empty() && part != ".") {
      if (!parts.empty()) parts += '/';
      parts += part;
    }
    start = end + 1;
  }
  // The filename named the Attachments folder itself, or only slashes and dots below it.
  if (parts.empty()) return {std::nullopt, AttachmentRefusal::elsewhere};
  return {std::move(parts), std::nullopt};
}

// The source is left with -1, so only one of the two destructors closes. A second close could hit
// a descriptor that another thread has since been given.
AttachmentFile::AttachmentFile(AttachmentFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      size_(other.size_),
      identity_(std::move(other.identity_)),
      key_(std::move(other.key_)) {}

AttachmentFile::~AttachmentFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

SecretBytes AttachmentFile::decrypt() const {
  if (!key_) throw std::logic_error("the file is not encrypted");
  // Decryption must start at the first byte, whatever was read through descriptor() before. The
  // offset belongs to the open file, so although this is const, calls on one object must not
  // overlap.
  if (::lseek(descriptor_, 0, SEEK_SET) != 0) {
    throw std::filesystem::filesystem_error("seek", std::error_code(errno, std::generic_category()));
  }
  return decrypt_backup_file(descriptor_, "the attachment", *key_, size_);
}

AttachmentFiles::AttachmentFiles(const Archive& archive) {
  const OpenedArchive* opened = archive.opened();
  if (opened == nullptr) {
    // Without a folder or a backup both members stay unset, and find then answers missing for any
    // filename that is not refused.
    if (archive.is_live_database()) {
      folder_ = archive.environment().home_directory() / "Library" / "Messages" / "Attachments";
    }
    return;
  }
  const ArchiveLocation& location = opened->location();
  switch (location.kind) {
    case ArchiveKind::database_file:
      return;
    case ArchiveKind::messages_folder:
      folder_ = location.named / "Attachments";
      return;
    case ArchiveKind::ios_backup:
      backup_ = location.backup;
      backup_attachments_ = &opened->backup_attachments();
      return;
  }
}

AttachmentLookup AttachmentFiles::find(const std::optional<std::string>& filename, bool open) const {
  if (!filename) return missing();
  const AttachmentPath path = parse_attachment_filename(*filename);
  // Refusals come before the source is considered, so a filename that climbs out is refused even
  // where the archive holds no attachments.
  if (path.refusal) return refused(*path.refusal);
  if (!path.below_attachments) return missing();
  if (folder_) return find_in_folder(*path.below_attachments, open);
  if (backup_ && backup_attachments_ != nullptr) return find_in_backup(*path.below_attachments, open);
  return missing();
}

AttachmentLookup AttachmentFiles::find_in_folder(const std::string& below, bool open) const {
  // The folder may itself be reached through links, so it is resolved too; comparing a real path
  // with an unresolved one would refuse good files.
  const std::optional<std::string> root = real_path(*folder_);
  if (!root) return missing();
  const std::optional<std::string> real = real_path(*folder_ / below);
  if (!real) return errno == ELOOP ? refused(AttachmentRefusal::link_out) : missing();
  if (!lies_inside(*real, *root)) return refused(AttachmentRefusal::link_out);
  auto opened = open_checked(*real, open);
  if (auto* lookup = std::get_if<AttachmentLookup>(&opened)) return std::move(*lookup);
  const Opened& file = std::get<Opened>(opened);
  AttachmentLookup found{AttachmentState::available, std::nullopt, std::nullopt};
  if (open) {
    // The constructor is private and optional is no friend, so the object is made here and moved
    // in. From then on it owns the descriptor.
    found.file.emplace(AttachmentFile(file.descriptor, static_cast<uint64_t>(file.status.st_size),
                                      identity_of("file", file.status), std::nullopt));
  }
  return found;
}

AttachmentLookup AttachmentFiles::find_in_backup(const std::string& below, bool open) const {
  const BackupAttachments::File* listed = backup_attachments_->find(below);
  if (listed == nullptr) return missing();
  const std::optional<std::string> root = real_path(*backup_);
  if (!root) return missing();
  const std::filesystem::path named = backup_file_path(*backup_, listed->file_id);
  const std::optional<std::string> real = real_path(named);
  if (!real) return errno == ELOOP ? refused(AttachmentRefusal::link_out) : missing();
  // Equality, not mere containment: a link to another file of the same backup would stay inside
  // the folder yet deliver the wrong content.
  if (*real != (std::filesystem::path(*root) / listed->file_id.substr(0, 2) / listed->file_id).string()) {
    return refused(AttachmentRefusal::link_out);
  }
  auto opened = open_checked(*real, open);
  if (auto* lookup = std::get_if<AttachmentLookup>(&opened)) return std::move(*lookup);
  const Opened& file = std::get<Opened>(opened);
  AttachmentLookup found{AttachmentState::available, std::nullopt, std::nullopt};
  if (open) {
    std::optional<SecretBytes> key;
    // The opened file gets a SecretBytes of its own. In an unencrypted backup there is no
    // key_index, and encrypted() is then false.
    if (listed->key_index) key = SecretBytes::copy_of(std::string_view(
                              reinterpret_cast<const char*>(backup_attachments_->key_of(*listed).data()),
                              backup_attachments_->key_of(*listed).size()));
    // On disk an encrypted file has its ciphertext's length, so the clear size from the manifest
    // record is used where there is one.
    const uint64_t size = listed->clear_size.value_or(static_cast<uint64_t>(file.status.st_size));
    found.file.emplace(AttachmentFile(file.descriptor, size, identity_of("backup", file.status, listed->file_id),
                                      std::move(key)));
  }
  return found;
}

}  // namespace threadmere
