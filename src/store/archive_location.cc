/*
 * Works out which database a path given by the person stands for, and gathers the files that
 * belong to it. locate_archive normalizes the path and passes it to locate_database_file for a
 * SQLite file or to locate_backup for a device backup; any other folder is searched one level down
 * for backups. Backup files are found through fileIDs, taken from Manifest.db where it yields them
 * and from known constants otherwise. A problem with a required file ends in an ArchiveRefused
 * with a message for the person, while a missing WAL, address book or description just leaves its
 * field empty.
 */
#include "store/archive_location.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <tuple>
#include <vector>

#include "contracts/environment.h"
#include "store/encrypted_backup.h"
#include "store/property_list.h"
#include "store/sqlite_handle.h"
#include "store/temporary_copies.h"

namespace threadmere {
namespace {

constexpr std::string_view WHAT_TO_NAME =
    "name a chat.db or sms.db file, a copied Messages folder, or an iPhone or iPad backup folder";
// The length is given explicitly because the header ends in a NUL byte. Built from the literal
// alone, the view would stop before it, at 15 characters instead of 16.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};
constexpr std::string_view MANIFEST_COPY_PREFIX = "threadmere_manifest_";

ArchiveRefused refused(const std::string& line) { return ArchiveRefused("threadmere: " + line); }

enum class Entry { missing, file, directory, other };

// Links are followed, so a link to a database counts as a file. Being unable to look is kept apart
// from finding nothing: a denied permission throws, so the person is not told that the path is
// empty.
Entry entry_at(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) {
    // The second code arises when a parent in the path is a file, as in notes.txt/chat.db; nothing
    // can be there either.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return Entry::missing;
    throw refused(path.string() + " cannot be examined (" + error.message() + ")");
  }
  if (std::filesystem::is_regular_file(status)) return Entry::file;
  if (std::filesystem::is_directory(status)) return Entry::directory;
  if (!std::filesystem::exists(status)) return Entry::missing;
  return Entry::other;
}

// Unlike entry_at, this treats an error as "no file". It suits optional files and probing, where
// the caller goes on without the file or gives its own refusal.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && !error;
}

// At most size bytes from the start of the file; throws ArchiveRefused when
// it cannot be opened.
std::string read_start(const std::filesystem::path& path, std::size_t size) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw refused(path.string() + " cannot be read; check that this user may read it");
  std::string bytes(size, '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(size));
  // Cuts the buffer to what was really read. A file shorter than the request gives a shorter
  // string, so an empty file fails the header comparison instead of matching on padding.
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  return bytes;
}

bool has_sqlite_header(const std::filesystem::path& path) { return read_start(path, SQLITE_HEADER.size()) == SQLITE_HEADER; }

// A description file beside a backup; nullopt when it is missing, too large
// or not a property list, since what it says is only shown.
std::optional<PropertyList> read_property_list(const std::filesystem::path& path) {
  std::error_code error;
  if (!is_file(path)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // The size is tested before the content is read, so an oversized file is never loaded into
  // memory.
  if (error || size > MAX_BACKUP_PLIST_BYTES) return std::nullopt;
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  try {
    return parse_property_list(bytes);
  } catch (const PropertyListError&) {
    return std::nullopt;
  }
}

// Empty text counts as absent, so that locate_backup moves on to its next source for the device
// name.
std::optional<std::string> text_at(const PropertyList* value) {
  if (value == nullptr || !value->string() || value->string()->empty()) return std::nullopt;
  return std::string(*value->string());
}

std::optional<std::string> date_at(const PropertyList* value) {
  if (value == nullptr || !value->date()) return std::nullopt;
  return property_list_date_text(*value->date());
}

// The flag may be stored as a boolean or as an integer, where any value but 0 means encrypted.
// Without a readable manifest or without the flag, the backup is treated as unencrypted, and
// read_manifest then has to find a real SQLite file.
bool says_encrypted(const std::optional<PropertyList>& manifest) {
  const PropertyList* flag = manifest ? manifest->find("IsEncrypted") : nullptr;
  if (flag == nullptr) return false;
  if (flag->boolean()) return *flag->boolean();
  return flag->integer().value_or(0) != 0;
}

// An empty field means that no usable fileID was found; locate_backup then puts the known constant
// in its place.
struct ManifestFiles {
  std::optional<std::string> messages, messages_wal, address_book, address_book_wal;
};

// The fileIDs Manifest.db lists for the files we read. Manifest.db is read
// through a private copy: SQLite would leave a -shm beside a WAL-mode file.
ManifestFiles read_manifest(const std::filesystem::path& backup) {
  const std::filesystem::path manifest = backup / "Manifest.db";
  const std::string unreadable =
      backup.string() + " is a backup whose Manifest.db is not a readable SQLite file, and whose Manifest.plist " +
      "does not say it is encrypted: the backup is damaged; make it again (idevicebackup2 backup --full DIR)";
  // Checked before anything is copied, so a damaged manifest is refused without using temporary
  // space.
  if (!has_sqlite_header(manifest)) throw refused(unreadable);
  // Declared ahead of the connection, which lives in the later try block, so the database is
  // closed before the directory and its copy go away.
  std::optional<PrivateDirectory> directory;
  std::filesystem::path copy;
  try {
    directory.emplace(MANIFEST_COPY_PREFIX, Environment::process().temporary_directory());
    copy = directory->path() / "Manifest.db";
    copy_keeping_metadata(manifest, copy);
    // Rows still waiting in the manifest's WAL would be missing from the lookups if only the main
    // file were copied.
    const std::filesystem::path wal = manifest.string() + "-wal";
    if (is_file(wal)) copy_keeping_metadata(wal, copy.string() + "-wal");
  } catch (const std::filesystem::filesystem_error& error) {
    // Reports the original manifest and not the copy, since that is the path the person can
    // recognize.
    throw copy_refusal(manifest, error.code());
  }
  ManifestFiles files;
  try {
    Connection db = open_read_only(copy);
    auto file_id = [&](std::string_view relative_path) -> std::optional<std::string> {
      // Should one path have several rows, the one with the lowest flags value is used, which
      // makes the result repeatable.
      Statement lookup(db.get(), "SELECT fileID FROM Files WHERE domain = ? AND relativePath = ? ORDER BY flags");
      lookup.bind(1, BACKUP_HOME_DOMAIN).bind(2, relative_path);
      if (!lookup.step()) return std::nullopt;
      std::optional<std::string> id = lookup.optional_text(lookup.column("fileID"));
      // The id is used to build a path inside the backup, so a value of any other form is dropped
      // and the known id serves instead.
      if (id && !is_backup_file_id(*id)) return std::nullopt;
      return id;
    };
    // The lookups run one after another, so if a later one throws, the ids already found are kept
    // and only the rest fall back to constants.
    files.messages = file_id(BACKUP_MESSAGES_PATH);
    files.messages_wal = file_id(std::string(BACKUP_MESSAGES_PATH) + "-wal");
    files.address_book = file_id(BACKUP_ADDRESS_BOOK_PATH);
    files.address_book_wal = file_id(std::string(BACKUP_ADDRESS_BOOK_PATH) + "-wal");
  } catch (const DatabaseError& error) {
    // The header can look right while SQLite still rejects the content; that is the one database
    // error treated as damage.
    if ((error.sqlite_code() & 0xFF) == SQLITE_NOTADB) throw refused(unreadable);
    // A manifest without the Files table or its rows: the fileIDs are known.
  }
  return files;
}

// The two paths can differ: backup is the folder holding the manifest, while named is what the
// person chose, which may be the manifest itself or a folder around the backup.
ArchiveLocation locate_backup(const std::filesystem::path& backup, const std::filesystem::path& named) {
  // A folder also counts as a backup when it has only Manifest.mbdb, and that case ends here with
  // its own explanation.
  if (!is_file(backup / "Manifest.db")) {
    throw refused(backup.string() +
                  " is a backup in the old Manifest.mbdb format (iOS 9 or earlier), which cannot be read; make a "
                  "new backup with a current tool (idevicebackup2 backup --full DIR)");
  }
  const std::optional<PropertyList> manifest_plist = read_property_list(backup / "Manifest.plist");
  const bool encrypted = says_encrypted(manifest_plist);
  // An encrypted manifest is read only once the password has opened it.
  if (encrypted) EncryptedBackup::read(backup);
  // For an encrypted backup all fields stay empty, so every path below is built from the known
  // fileIDs.
  const ManifestFiles files = encrypted ? ManifestFiles{} : read_manifest(backup);

  ArchiveLocation location;
  location.kind = ArchiveKind::ios_backup;
  location.named = named;
  location.backup = backup;
  location.encrypted = encrypted;
  location.database = backup_file_path(backup, files.messages.value_or(std::string(BACKUP_MESSAGES_FILE_ID)));
  // The messages database is the one file a backup must have; the files looked up after it may be
  // absent.
  if (!is_file(location.database)) {
    throw refused(backup.string() + " is a backup without a messages database (" + std::string(BACKUP_HOME_DOMAIN) +
                  " " + std::string(BACKUP_MESSAGES_PATH) + "); make a full backup (idevicebackup2 backup --full DIR)");
  }
  // A listed fileID replaces the known one completely. If the listed file is not on disk the
  // result is empty, and the known id is not tried as well.
  const auto present = [&](const std::optional<std::string>& listed,
                           std::string_view known) -> std::optional<std::filesystem::path> {
    std::filesystem::path file = backup_file_path(backup, listed.value_or(std::string(known)));
    return is_file(file) ? std::optional(std::move(file)) : std::nullopt;
  };
  location.database_wal = present(files.messages_wal, BACKUP_MESSAGES_WAL_FILE_ID);
  location.address_book = present(files.address_book, BACKUP_ADDRESS_BOOK_FILE_ID);
  // A WAL is of use only beside its database, so it is not looked for when the address book is
  // missing.
  if (location.address_book) location.address_book_wal = present(files.address_book_wal, BACKUP_ADDRESS_BOOK_WAL_FILE_ID);

  const std::optional<PropertyList> info = read_property_list(backup / "Info.plist");
  // This points into manifest_plist, which therefore has to stay alive and unmoved until the
  // device name has been read.
  const PropertyList* lockdown = manifest_plist ? manifest_plist->find("Lockdown") : nullptr;
  // Names are tried in order: Device Name and Display Name from Info.plist, then DeviceName under
  // Lockdown in Manifest.plist. The date likewise prefers Info.plist. Either may end up empty
  // without a refusal.
  location.device_name = text_at(info ? info->find("Device Name") : nullptr);
  if (!location.device_name) location.device_name = text_at(info ? info->find("Display Name") : nullptr);
  if (!location.device_name) location.device_name = text_at(lockdown ? lockdown->find("DeviceName") : nullptr);
  location.backup_date = date_at(info ? info->find("Last Backup Date") : nullptr);
  if (!location.backup_date) location.backup_date = date_at(manifest_plist ? manifest_plist->find("Date") : nullptr);
  return location;
}

// The old manifest name is accepted too, so that such a folder reaches locate_backup and its
// specific message instead of the general one about an unsuitable folder.
bool is_backup_folder(const std::filesystem::path& folder) {
  return is_file(folder / "Manifest.db") || is_file(folder / "Manifest.mbdb");
}

// The backup folders directly inside folder, newest first by the time their
// manifest was written (a backup writes it last); ties go to the later name.
std::vector<std::filesystem::path> backups_inside(const std::filesystem::path& folder) {
  struct Found {
    std::filesystem::file_time_type written;
    std::filesystem::path path;
  };
  std::vector<Found> found;
  std::error_code error;
  // The error-code forms of the constructor and increment do not throw for file system errors;
  // they end the loop and leave the error set. It is checked afterwards, so a listing cut short is
  // refused and not taken for a complete one.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code kind_error;
    // An entry whose type cannot be determined is passed over, and the search goes on with the
    // others.
    if (!entry->is_directory(kind_error) || !is_backup_folder(entry->path())) continue;
    const std::filesystem::path manifest =
        is_file(entry->path() / "Manifest.db") ? entry->path() / "Manifest.db" : entry->path() / "Manifest.mbdb";
    std::error_code time_error;
    // If the time cannot be read, the call returns the earliest possible time, so that backup
    // sorts behind those with a known time.
    found.push_back({std::filesystem::last_write_time(manifest, time_error), entry->path()});
  }
  if (error) throw refused(folder.string() + " cannot be read (" + error.message() + ")");
  // Compares time and then path, both descending. With A written at 10:00 and B and C at 11:00,
  // the order is C, B, A.
  std::sort(found.begin(), found.end(), [](const Found& left, const Found& right) {
    return std::tie(left.written, left.path) > std::tie(right.written, right.path);
  });
  std::vector<std::filesystem::path> paths;
  for (Found& backup : found) paths.push_back(std::move(backup.path));
  return paths;
}

// The caller supplies the kind, because the same chat.db may be named directly or found inside a
// Messages folder.
ArchiveLocation locate_database_file(const std::filesystem::path& file, const std::filesystem::path& named,
                                     ArchiveKind kind) {
  if (!has_sqlite_header(file)) throw refused(file.string() + " is not a SQLite database; " + std::string(WHAT_TO_NAME));
  ArchiveLocation location;
  location.kind = kind;
  location.named = named;
  location.database = file;
  const std::filesystem::path wal = file.string() + "-wal";
  if (is_file(wal)) location.database_wal = wal;
  return location;
}

}  // namespace

// Requires exactly 40 characters, digits or lowercase a to f. Uppercase is rejected, so an id is
// never altered before it becomes a file name.
bool is_backup_file_id(std::string_view text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Files lie in subfolders named after the first two characters of their id: one starting with ab12
// is at ab/ab12… under the backup.
std::filesystem::path backup_file_path(const std::filesystem::path& backup, std::string_view file_id) {
  return backup / std::string(file_id.substr(0, 2)) / std::string(file_id);
}

// Builds the exception and leaves throwing it to the caller. If the temporary folder itself cannot
// be determined, a general phrase takes its place so the sentence still reads properly.
ArchiveRefused copy_refusal(const std::filesystem::path& file, const std::error_code& error) {
  std::error_code ignored;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
  if (temporary.empty()) temporary = "the temporary folder";
  return refused("could not copy " + file.string() + " to a private temporary folder (" + error.message() +
                 "); make room in " + temporary.string() + " or set TMPDIR to a folder with room");
}

// The backup folder comes first, so choosing its Manifest.db, or a folder around it, still shows
// the backup's own folder name.
std::string ArchiveLocation::name() const {
  const std::filesystem::path& path = backup ? *backup : named;
  return path.filename().string();
}

ArchiveLocation locate_archive(const std::filesystem::path& path) {
  std::error_code error;
  // Normalizing works on the text alone: "." and ".." are folded without following links or
  // requiring the path to exist.
  std::filesystem::path named = std::filesystem::absolute(path, error).lexically_normal();
  if (error) throw refused(path.string() + " cannot be examined (" + error.message() + ")");
  // A trailing slash leaves an empty last component, so /a/b/ becomes /a/b here. Without this,
  // name() would return an empty string for a Messages folder typed that way. The root has no such
  // shorter form and is left alone.
  if (named.filename().empty() && named.has_parent_path() && named != named.root_path()) named = named.parent_path();

  switch (entry_at(named)) {
    case Entry::missing:
      throw refused("nothing at " + named.string() + "; " + std::string(WHAT_TO_NAME));
    case Entry::other:
      throw refused(named.string() + " is neither a file nor a folder; " + std::string(WHAT_TO_NAME));
    case Entry::file:
      // The manifest chosen in a file dialog stands for its backup.
      if (named.filename() == "Manifest.db") return locate_backup(named.parent_path(), named);
      return locate_database_file(named, named, ArchiveKind::database_file);
    case Entry::directory:
      break;
  }
  // The order decides what a mixed folder means: its own manifest comes before a chat.db, and only
  // a folder with neither is searched for backups inside it.
  if (is_backup_folder(named)) return locate_backup(named, named);
  if (is_file(named / "chat.db")) return locate_database_file(named / "chat.db", named, ArchiveKind::messages_folder);
  const std::vector<std::filesystem::path> backups = backups_inside(named);
  if (!backups.empty()) {
    // Only the newest backup is examined. If it is refused, that refusal reaches the caller and
    // older ones are not tried; the count lets the caller know how many there were.
    ArchiveLocation location = locate_backup(backups.front(), named);
    location.backups_in_folder = backups.size();
    return location;
  }
  throw refused(named.string() + " is a folder without chat.db, Manifest.db or backup folders in it; " +
                std::string(WHAT_TO_NAME));
}

}  // namespace threadmere
