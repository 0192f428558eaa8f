/*
 * Builds a throwaway Messages database through SQLite's C API and offers helpers that change the
 * process's environment for one scope. A fixture makes its directory, opens the database there and
 * creates one of two schemas; rows are then added, each call returning the rowid that the join
 * calls take. finish() closes the connection, after which execute() throws. The scoped helpers
 * undo their change in their destructors, so nested ones for the same variable must end in reverse
 * order.
 */
#include "support/messages_fixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace threadmere::testing {
namespace {

// Accepts all three success codes, since it serves opening, preparing and stepping alike. With no
// connection to ask, the message comes from the code itself.
void check(sqlite3* db, int code) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    throw std::runtime_error(std::string("fixture: ") + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
  }
}

StatementHandle prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  StatementHandle statement(raw);
  check(db, code);
  return statement;
}

// The columns that add_message() names for Schema::recent must all be here, or its prepare fails.
// handle.service has a default because add_handle() gives just the id. The keys on the join tables
// refuse a repeated pair.
constexpr const char* RECENT_SCHEMA = R"sql(
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
  service TEXT NOT NULL DEFAULT 'iMessage', uncanonicalized_id TEXT, person_centric_id TEXT);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, style INTEGER, state INTEGER,
  chat_identifier TEXT, service_name TEXT, display_name TEXT);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, handle_id INTEGER DEFAULT 0,
  service TEXT, date INTEGER, is_from_me INTEGER DEFAULT 0, attributedBody BLOB,
  cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, item_type INTEGER DEFAULT 0,
  associated_message_type INTEGER DEFAULT 0, associated_message_guid TEXT, associated_message_emoji TEXT,
  thread_originator_guid TEXT, date_edited INTEGER, date_retracted INTEGER);
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,
  PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));
CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT);
CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, UNIQUE(message_id, attachment_id));
)sql";

constexpr const char* MINIMAL_SCHEMA = R"sql(
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER, display_name TEXT);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, handle_id INTEGER DEFAULT 0,
  date INTEGER, is_from_me INTEGER DEFAULT 0);
CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));
)sql";

}  // namespace

Connection open_writer(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open(path.c_str(), &raw);
  // Takes ownership before the check: SQLite usually hands back a connection even when opening
  // fails, and it must still be closed after its message is read.
  Connection db(raw);
  check(db.get(), code);
  return db;
}

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, which then
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "threadmere_test_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // A test may have taken rights away from the directory, and without them its entries cannot be
  // removed. The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// The members' declaration order matters: directory_ exists before path_ is built from it, and
// path_ before db_ opens it. Destruction runs backwards, so the connection is closed before the
// directory goes.
MessagesFixture::MessagesFixture(Schema schema)
    : path_(directory_.path() / "chat.db"), db_(open_writer(path_)), schema_(schema) {
  // Fixtures are throwaway: skip the fsync of every insert.
  execute("PRAGMA synchronous = OFF");
  execute(schema == Schema::recent ? RECENT_SCHEMA : MINIMAL_SCHEMA);
}

MessagesFixture::~MessagesFixture() { finish(); }

void MessagesFixture::finish() { db_.reset(); }

void MessagesFixture::execute(std::string_view sql) {
  if (!db_) throw std::logic_error("fixture already finished");
  char* error = nullptr;
  // The copy supplies the terminating zero that a string_view need not have. sqlite3_exec runs
  // each statement in the text, which is how a whole schema goes through one call.
  if (sqlite3_exec(db_.get(), std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    throw std::runtime_error("fixture: " + message);
  }
}

int64_t MessagesFixture::add_handle(std::string_view id) {
  const StatementHandle statement = prepare(db_.get(), "INSERT INTO handle (id) VALUES (?)");
  sqlite3_bind_text(statement.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  check(db_.get(), sqlite3_step(statement.get()));
  return sqlite3_last_insert_rowid(db_.get());
}

int64_t MessagesFixture::add_chat(std::optional<std::string> display_name, int64_t style) {
  const StatementHandle statement = prepare(db_.get(), "INSERT INTO chat (display_name, style) VALUES (?, ?)");
  // nullopt stores NULL and an empty string stores empty text, so the two stay distinct.
  if (display_name) {
    sqlite3_bind_text(statement.get(), 1, display_name->c_str(), -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(statement.get(), 1);
  }
  sqlite3_bind_int64(statement.get(), 2, style);
  check(db_.get(), sqlite3_step(statement.get()));
  return sqlite3_last_insert_rowid(db_.get());
}

void MessagesFixture::join_handle(int64_t chat_id, int64_t handle_id) {
  execute("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (" + std::to_string(chat_id) + ", " +
          std::to_string(handle_id) + ")");
}

int64_t MessagesFixture::add_message(const MessageRow& row) {
  // With the minimal schema the fields past handle_id have no column and are dropped without an
  // error.
  const bool recent = schema_ == Schema::recent;
  const char* sql = recent ? "INSERT INTO message (text, date, is_from_me, handle_id, associated_message_type, "
                             "item_type, cache_has_attachments, attributedBody, service, guid, "
                             "associated_message_guid, associated_message_emoji, thread_originator_guid, date_edited, "
                             "date_retracted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                           : "INSERT INTO message (text, date, is_from_me, handle_id) VALUES (?, ?, ?, ?)";
  const StatementHandle owned = prepare(db_.get(), sql);
  sqlite3_stmt* statement = owned.get();
  // A parameter left unbound is NULL in SQLite, which is how absent optionals are stored here and
  // below. Passing the size keeps zero bytes inside the text.
  if (row.text) {
    sqlite3_bind_text(statement, 1, row.text->data(), static_cast<int>(row.text->size()), SQLITE_TRANSIENT);
  }
  if (row.date) sqlite3_bind_int64(statement, 2, *row.date);
  sqlite3_bind_int64(statement, 3, row.is_from_me);
  sqlite3_bind_int64(statement, 4, row.handle_id);
  if (recent) {
    sqlite3_bind_int64(statement, 5, row.associated_message_type);
    sqlite3_bind_int64(statement, 6, row.item_type);
    sqlite3_bind_int64(statement, 7, row.cache_has_attachments);
    if (row.attributed_body) {
      sqlite3_bind_blob(statement, 8, row.attributed_body->data(), static_cast<int>(row.attributed_body->size()),
                        SQLITE_TRANSIENT);
    }
    sqlite3_bind_text(statement, 9, row.service.c_str(), -1, SQLITE_TRANSIENT);
    // Columns 10 to 13 are the texts, 14 and 15 the dates, in the order of the insert's column
    // list. The counter moves on for an absent value too: with just thread_originator_guid set, 10
    // to 12 stay NULL and it still lands on 13.
    int column = 10;
    for (const std::optional<std::string>* text : {&row.guid, &row.associated_message_guid,
                                                   &row.associated_message_emoji, &row.thread_originator_guid}) {
      if (*text) sqlite3_bind_text(statement, column, (*text)->data(), static_cast<int>((*text)->size()), SQLITE_TRANSIENT);
      ++column;
    }
    for (const std::optional<int64_t>* date : {&row.date_edited, &row.date_retracted}) {
      if (*date) sqlite3_bind_int64(statement, column, **date);
      ++column;
    }
  }
  check(db_.get(), sqlite3_step(statement));
  return sqlite3_last_insert_rowid(db_.get());
}

void MessagesFixture::join_message(int64_t chat_id, int64_t message_id) {
  execute("INSERT INTO chat_message_join (chat_id, message_id) VALUES (" + std::to_string(chat_id) + ", " +
          std::to_string(message_id) + ")");
}

int64_t MessagesFixture::add_chat_message(int64_t chat_id, const MessageRow& row) {
  const int64_t message_id = add_message(row);
  join_message(chat_id, message_id);
  return message_id;
}

int64_t cocoa_ns_utc(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_seconds moment = sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month),
                                                     std::chrono::day(day))) +
                             hours(hour) + minutes(minute) + seconds(second);
  // Moves the epoch from 1970 to 2001-01-01 UTC, then turns seconds into nanoseconds. Midnight of
  // 2001-01-01 gives 0, one day later gives 86400000000000, and earlier moments are negative.
  return (moment.time_since_epoch().count() - 978307200LL) * 1000000000LL;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  // Copied at once, because setenv may invalidate the pointer. previous_ stays empty when the
  // variable was unset, which differs from one set to an empty value.
  if (const char* current = std::getenv(name)) previous_ = current;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  tz_.emplace("TZ", zone);
  ::tzset();
}

// tz_ is an optional so that it can be ended inside this body; a plain member would restore TZ
// after tzset() had already read the temporary zone.
ScopedTimeZone::~ScopedTimeZone() {
  tz_.reset();  // TZ back first, then read again
  ::tzset();
}

std::string ScopedHome::log_text() const { return file_contents(directory_.path() / "corvalune_app.log"); }

// A stream that failed to open yields no characters, so a missing file and an empty one look the
// same here and in log_text().
std::string file_contents(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace threadmere::testing
