// A backup can hold a SQLite database beside its write-ahead log (sms.db and
// sms.db-wal): the transactions committed last may live only in the log.
// apply_write_ahead_log folds such a log into the database's image in
// memory, as SQLite would when it reads the pair, for an image that will be
// read where no log can sit beside it (memory_database.h). It follows the
// log format of sqlite.org's file format page: a 32-byte header (magic, page
// size, salts, checksum), then frames of a 24-byte header and one page.
// A frame counts only while its salts match the header's and the running
// checksum holds, and only frames up to the last commit frame among those
// are applied; the commit frame's page count gives the database's size.
// Works on the caller's image alone; safe from any thread on its own image.
#pragma once

#include <string_view>

#include "store/secret_bytes.h"

namespace threadmere {

inline constexpr std::size_t WAL_HEADER_BYTES = 32;
inline constexpr std::size_t WAL_FRAME_HEADER_BYTES = 24;
// The database header's file format write and read versions: 1 for a
// rollback journal, 2 for a write-ahead log.
inline constexpr std::size_t DATABASE_WRITE_VERSION_OFFSET = 18;
inline constexpr std::size_t DATABASE_READ_VERSION_OFFSET = 19;

// Applies the committed frames of log to database, then marks the image as
// a rollback-journal database (version bytes 2 become 1), since no log will
// be read beside it. A log too short for its header, or whose header is not
// a valid one, holds nothing, as for SQLite. Throws BackupFormatError when
// the log's page size is not the database's, or a committed frame puts a
// page past what the log could have grown the database to.
void apply_write_ahead_log(SecretBytes& database, std::string_view log);

// Sets the version bytes of a database image in WAL mode (2) to rollback
// mode (1); leaves any other image as it is.
void mark_rollback_journal_mode(SecretBytes& database);

}  // namespace threadmere
