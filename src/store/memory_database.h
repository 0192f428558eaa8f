// A MemoryDatabase is one SQLite database image held in memory (a decrypted
// sms.db, address book or manifest) and read through any number of
// read-only connections, on any threads, without a byte of it on disk.
// Each reader is a connection of SQLite's memdb VFS given the image with
// sqlite3_deserialize, read-only and without a copy: every reader reads the
// same bytes, which nothing writes after construction. (memdb shares an
// image between connections by a name beginning with "/", but only one it
// built by writing; sqlite3_deserialize gives the connection a store of its
// own, so the sharing is done here, by handing every reader the one image.)
// The object owns the image (SecretBytes, cleansed when it goes). Every
// reader must be closed before the MemoryDatabase goes: keep it in a
// std::shared_ptr that outlives its readers. open_reader() may be called
// from any thread at once; each Connection is then used by one thread at a
// time, like any other.
#pragma once

#include <cstddef>

#include "store/secret_bytes.h"
#include "store/sqlite_handle.h"

namespace threadmere {

class MemoryDatabase {
 public:
  // Takes the image. An image in WAL mode is marked as a rollback-journal
  // database, since memdb keeps no log. Throws DatabaseError (SQLITE_NOTADB)
  // when the bytes do not start like a SQLite database.
  explicit MemoryDatabase(SecretBytes image);
  MemoryDatabase(const MemoryDatabase&) = delete;
  MemoryDatabase& operator=(const MemoryDatabase&) = delete;

  // A new read-only connection on the image: writes fail with
  // SQLITE_READONLY, and its temporary tables and sorts stay in memory (its
  // temporary files are memdb's too, and temp_store = MEMORY besides), so no
  // query spills the data to a file. Throws DatabaseError.
  Connection open_reader() const;

  std::size_t size() const { return image_.size(); }

 private:
  SecretBytes image_;
};

}  // namespace threadmere
