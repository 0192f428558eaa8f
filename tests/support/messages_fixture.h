// Builds small Messages databases for tests: a real SQLite file with the
// tables the store reads, written row by row, closed before the code under
// test opens it. Lives in its own temporary directory, removed with it.
// Connections and statements are held by the store's own handle types, so a
// failing assertion that leaves a test early leaks nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite_handle.h"

namespace threadmere::testing {

// A read-write connection that creates the file: for building fixtures and
// for tests that change or lock a database under the code they test. Throws
// std::runtime_error when SQLite cannot open it.
Connection open_writer(const std::filesystem::path& path);

// A fresh directory under the system temporary directory, removed on destruction.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct MessageRow {
  std::optional<std::string> text;
  std::optional<int64_t> date;  // Cocoa nanoseconds; nullopt stores NULL
  int64_t is_from_me = 0;
  int64_t handle_id = 0;
  int64_t associated_message_type = 0;
  int64_t item_type = 0;
  int64_t cache_has_attachments = 0;
  std::optional<std::string> attributed_body;  // stored as a blob
  std::string service = "iMessage";
  // The columns of reactions, replies and edits; NULL when not given.
  std::optional<std::string> guid;
  std::optional<std::string> associated_message_guid;
  std::optional<std::string> associated_message_emoji;
  std::optional<std::string> thread_originator_guid;
  std::optional<int64_t> date_edited;
  std::optional<int64_t> date_retracted;
};

enum class Schema {
  recent,   // every optional column and message_attachment_join
  minimal,  // only the required columns and tables
};

class MessagesFixture {
 public:
  explicit MessagesFixture(Schema schema = Schema::recent);
  ~MessagesFixture();
  MessagesFixture(const MessagesFixture&) = delete;
  MessagesFixture& operator=(const MessagesFixture&) = delete;

  const std::filesystem::path& path() const { return path_; }

  int64_t add_handle(std::string_view id);
  int64_t add_chat(std::optional<std::string> display_name = std::nullopt, int64_t style = 45);
  void join_handle(int64_t chat_id, int64_t handle_id);
  int64_t add_message(const MessageRow& row);
  void join_message(int64_t chat_id, int64_t message_id);
  // A message joined to one chat, in one call.
  int64_t add_chat_message(int64_t chat_id, const MessageRow& row);
  void execute(std::string_view sql);

  // Closes the writer; the file is complete and unlocked after this.
  void finish();

 private:
  TemporaryDirectory directory_;
  std::filesystem::path path_;
  Connection db_;
  Schema schema_;
};

// A file's bytes as they are; empty when it cannot be read.
std::string file_contents(const std::filesystem::path& path);

// Cocoa nanoseconds of a UTC date-time, for readable fixtures.
int64_t cocoa_ns_utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Sets an environment variable for the object's life, then puts back what
// was there before (or removes it). Every test that changes the environment
// does it through one of these.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// TZ set to zone for the object's life, the previous zone restored afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

 private:
  std::optional<ScopedEnvironment> tz_;
};

// HOME at a fresh, empty folder for the object's life: the log, the live
// database and the address book all live under it.
class ScopedHome {
 public:
  ScopedHome() : home_("HOME", directory_.path().string()) {}
  const std::filesystem::path& path() const { return directory_.path(); }
  // What the application logged so far.
  std::string log_text() const;

 private:
  TemporaryDirectory directory_;
  ScopedEnvironment home_;
};

}  // namespace threadmere::testing
