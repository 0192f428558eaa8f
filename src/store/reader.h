// A Reader is one read-only connection to an archive's Messages database,
// taken by one request or one scan from its Archive (archive.h) and used on
// one thread at a time. It owns its connection and, when the database could
// not be read in place, the private temporary copy it reads instead: both go
// when the Reader goes (the connection first). Nothing else holds or closes
// its connection. close() does the same now and reports a failure, which a
// destructor cannot.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "store/sqlite_handle.h"
#include "store/temporary_copies.h"

namespace threadmere {

class Reader {
 public:
  Reader(Reader&& other) noexcept
      : copy_(std::move(other.copy_)),
        connection_(std::move(other.connection_)),
        open_readers_(std::exchange(other.open_readers_, nullptr)) {}
  Reader& operator=(Reader&&) = delete;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { leave(); }

  // The connection, for statements made and finalized while the Reader lives.
  sqlite3* connection() const { return connection_.get(); }
  Statement prepare(std::string_view sql) const { return Statement(connection_.get(), sql); }
  bool is_open() const { return connection_ != nullptr; }
  // The folder of the private copy read instead of the database, if any.
  std::optional<std::filesystem::path> copy_directory() const;

  // Closes the connection and removes any copy. Throws DatabaseError when
  // SQLite fails to close, or filesystem_error when the copy stays; the
  // Reader holds no connection afterwards either way.
  void close();

 private:
  friend class Archive;
  // open_readers: the archive's count of its open readers, which this one joins.
  Reader(std::optional<PrivateDirectory> copy, Connection connection, std::atomic<int64_t>& open_readers)
      : copy_(std::move(copy)), connection_(std::move(connection)), open_readers_(&open_readers) {
    open_readers.fetch_add(1);
  }
  void leave() noexcept {
    if (open_readers_ != nullptr) std::exchange(open_readers_, nullptr)->fetch_sub(1);
  }

  std::optional<PrivateDirectory> copy_;  // declared first: removed after the connection closes
  Connection connection_;
  std::atomic<int64_t>* open_readers_;  // null once this reader has left the count
};

}  // namespace threadmere
