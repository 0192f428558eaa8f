/*
 * Gives the program read access to the Messages database and builds the conversation list from it.
 * Each read gets a connection from reader(), which uses the in-memory image if there is one, then
 * the file in place, then a temporary copy. The list is made in two stages: read_conversation_list
 * collects chats, participants and addresses over one connection, and conversation_records then
 * adds contact names without opening the database. Participants and names are tied to a chat
 * through its conversation_id and its normalized addresses, so both stages must use the same
 * address form.
 */
#include "store/archive.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <tuple>
#include <unordered_map>

#include "store/cocoa_time.h"
#include "store/opened_archive.h"
#include "store/participant_address.h"
#include "store/schema_probe.h"
#include "store/temporary_copies.h"

namespace threadmere {
namespace {

// Both texts become DatabaseErrors in open_temporary_copy, with the underlying cause attached as a
// nested exception.
constexpr std::string_view OPEN_FAILURE = "Unable to open Messages database. Grant Full Disk Access, or quit Messages.";
constexpr std::string_view OPEN_AND_REMOVE_FAILURE = "Unable to open Messages database or remove its temporary copy.";

// SQLite opens lazily: a WAL file in a read-only folder, or one the system
// refuses, opens fine and fails only at its first read with one of these.
bool is_cannot_open(int code) {
  // SQLite keeps the primary code in the low byte and puts detail above it.
  // SQLITE_READONLY_DIRECTORY is 1544, or 0x608, and masking leaves 8, which is SQLITE_READONLY.
  const int primary = code & 0xFF;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_AUTH ||
         primary == SQLITE_PERM;
}

// One cheap read right after open, so an unreadable file shows at connect.
void probe_readable(sqlite3* db) {
  // The value itself is not used; stepping the statement is what makes SQLite touch the file.
  Statement probe(db, "PRAGMA schema_version");
  probe.step();
}

// The connection reaches the caller only after the probe has passed. If the probe throws, the
// local connection is destroyed during unwinding, before reader() turns to a copy.
Connection open_and_probe(const std::filesystem::path& path) {
  Connection db = open_read_only(path);
  probe_readable(db.get());
  return db;
}

bool exists_at(const std::filesystem::path& path) {
  std::error_code error;  // an entry that cannot be examined counts as missing
  return std::filesystem::exists(path, error) && !error;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (size_t index = 0; index < parts.size(); ++index) {
    // The separator goes before every part but the first, so "a" and "b" give "a, b" and an empty
    // list gives an empty string.
    if (index > 0) joined += separator;
    joined += parts[index];
  }
  return joined;
}

}  // namespace

std::filesystem::path default_db_path(const Environment& environment) {
  return environment.home_directory() / "Library" / "Messages" / "chat.db";
}

Archive::Archive(std::filesystem::path db_path, ContactNameSource contact_names, const Environment& environment)
    : environment_(environment), db_path_(std::move(db_path)), contact_names_(std::move(contact_names)) {}

// The argument must not be null, because db_path_ is read from it. That read goes through the
// member, not the moved-from parameter, and works because opened_ is declared before db_path_ in
// the class and so is initialized first.
Archive::Archive(std::shared_ptr<const OpenedArchive> opened, ContactNameSource contact_names,
                 const Environment& environment)
    : environment_(environment),
      opened_(std::move(opened)),
      db_path_(opened_->database()),
      contact_names_(std::move(contact_names)) {}

Archive::~Archive() = default;

// An in-memory image counts as present whatever is at db_path_, so the file system is asked only
// without one.
bool Archive::database_exists() const { return (opened_ != nullptr && opened_->in_memory()) || exists_at(db_path_); }

// The counter goes up only after a Reader has been built, so a failed attempt in place followed by
// a successful copy counts as one connection, not two.
Reader Archive::reader() const {
  if (opened_ != nullptr && opened_->in_memory()) {
    Reader reader(std::nullopt, opened_->open_messages_reader(), open_readers_);
    ++connections_opened_;
    return reader;
  }
  // Checked before opening, so that a missing file gets its own exception type instead of a
  // general open failure, and no copy of it is attempted.
  if (!exists_at(db_path_)) {
    throw DatabaseNotFoundError("Database not found at " + db_path_.string() +
                                ". Grant Full Disk Access: System Settings \u2192 Privacy & Security \u2192 Full "
                                "Disk Access \u2192 Add Threadmere");
  }
  try {
    Reader reader(std::nullopt, open_and_probe(db_path_), open_readers_);
    ++connections_opened_;
    return reader;
  } catch (const DatabaseError& error) {
    // Only failures of access lead to the copy. A code such as SQLITE_NOTADB is rethrown as it is,
    // since a copy would hold the same bytes and fail the same way.
    if (!is_cannot_open(error.sqlite_code())) throw;
  }
  // Called after the handler has ended, so a failure in there nests the copy's own error and not
  // the first one from opening in place.
  return open_temporary_copy();
}

Reader Archive::open_temporary_copy() const {
  // Declared outside the try block so the handler can still remove it. It stays empty when
  // creating the directory is itself what failed.
  std::optional<PrivateDirectory> directory;
  try {
    directory.emplace(TEMPORARY_DIRECTORY_PREFIX, environment_.temporary_directory());
    const std::filesystem::path copy = directory->path() / COPY_FILE_NAME;
    copy_keeping_metadata(db_path_, copy);
    // The WAL can hold committed messages not yet moved into the main file, and a copy without it
    // would lack them. SQLite finds side files by name, so the suffix is added to the copy's name
    // too, as in chat_copy.db-wal.
    for (const char* suffix : {"-wal", "-shm"}) {
      const std::filesystem::path side_file = db_path_.string() + suffix;
      if (exists_at(side_file)) copy_keeping_metadata(side_file, copy.string() + suffix);
    }
    Connection connection = open_and_probe(copy);
    ++connections_opened_;
    // The Reader takes over the directory as well as the connection, so the copied files stay in
    // place for as long as they are being read.
    return Reader(std::move(directory), std::move(connection), open_readers_);
  } catch (...) {
    // Unwinding has already destroyed the local connection here, so the directory is removed after
    // the database in it was let go.
    try {
      if (directory) directory->remove();
    } catch (const std::filesystem::filesystem_error&) {
      // The exception being handled at this point is the removal error, so that is the one nested,
      // not the failure that led here.
      std::throw_with_nested(DatabaseError(std::string(OPEN_AND_REMOVE_FAILURE), SQLITE_CANTOPEN));
    }
    // With the inner handler left, the current exception is again the original failure, and it
    // becomes the nested cause.
    std::throw_with_nested(DatabaseError(std::string(OPEN_FAILURE), SQLITE_CANTOPEN));
  }
}

// Both paths are made absolute and resolved before comparison, so a symbolic link or a spelling
// like Messages/../Messages/chat.db still matches. A path that cannot be resolved counts as not
// live, which keeps the system contacts out of the result.
bool Archive::is_live_database() const {
  std::error_code error;
  const auto ours = std::filesystem::weakly_canonical(std::filesystem::absolute(db_path_), error);
  if (error) return false;
  const auto live = std::filesystem::weakly_canonical(std::filesystem::absolute(default_db_path(environment_)), error);
  return !error && ours == live;
}

ContactNames Archive::lookup_participant_names(const std::vector<std::string>& addresses) const {
  if (!contact_names_.lookup) return {};
  // The user's own Contacts are never joined to a database other than the live one.
  if (contact_names_.is_system && !is_live_database()) return {};
  return contact_names_.lookup(addresses);
}

// Applies the same two conditions as lookup_participant_names; a change to one belongs in the
// other, or names and groups would disagree about which database may use the contacts.
ContactGroups Archive::contact_groups(const std::vector<std::string>& addresses) const {
  if (!contact_names_.groups) return {};
  if (contact_names_.is_system && !is_live_database()) return {};
  return contact_names_.groups(addresses);
}

ConversationRecord Archive::conversation_metadata(const ChatRow& row, const std::vector<std::string>& participants,
                                                  const ContactNames* contact_names,
                                                  bool message_count_is_estimate) const {
  const std::vector<std::string>* addresses = &participants;
  // Declared outside the branch because contact_names may point to it for the rest of the method.
  ContactNames looked_up;
  if (contact_names == nullptr) {
    looked_up = lookup_participant_names(*addresses);
    contact_names = &looked_up;
  }
  std::vector<std::string> resolved_names;
  // Addresses without a name are skipped, so this list can be shorter than the participants. With
  // three addresses of which two resolve to Ana and Ben, the title is "Ana, Ben", while
  // record.participants still holds all three.
  for (const std::string& address : *addresses) {
    auto found = contact_names->find(address);
    if (found != contact_names->end() && !found->second.empty()) resolved_names.push_back(found->second);
  }

  ConversationRecord record;
  record.conversation_id = row.conversation_id;
  // The first source with something to show wins: the chat's own name, then resolved names, then
  // bare addresses, then a fixed text. display_name_source records which one it was.
  if (row.display_name && !row.display_name->empty()) {
    record.display_name = *row.display_name;
    record.display_name_source = "chat_display_name";
  } else if (!resolved_names.empty()) {
    record.display_name = join(resolved_names, ", ");
    record.display_name_source = "participant_names";
  } else if (!addresses->empty()) {
    record.display_name = join(*addresses, ", ");
    record.display_name_source = "participant_addresses";
  } else {
    record.display_name = "Unknown conversation";
    record.display_name_source = "unknown";
  }
  // Two or more addresses make a group even when the style is null or says otherwise.
  record.is_group = row.style == GROUP_CHAT_STYLE || addresses->size() > 1;
  record.participants = *addresses;
  record.participant_summary = join(resolved_names.empty() ? *addresses : resolved_names, ", ");
  if (auto latest = convert_cocoa_date(row.latest_message_date)) record.latest_message_date = latest->to_text();
  record.message_count = row.message_count;
  record.message_count_is_estimate = message_count_is_estimate;
  return record;
}

std::string conversation_list_statement(const SchemaFragments& fragments, bool one_chat) {
  // The parentheses keep the fragment together: if it contains an OR, that would otherwise bind
  // more loosely than the AND and let other chats through.
  const std::string condition =
      one_chat ? "chat.ROWID = ? AND (" + fragments.candidate_condition() + ")" : fragments.candidate_condition();
  // The inner joins drop chats with no qualifying message. DISTINCT counts a message once even if
  // it is joined twice. The typeof test matters because SQLite ranks text above numbers, so a
  // single text date would otherwise win MAX.
  return "SELECT chat.ROWID AS conversation_id, chat.display_name, chat.style, "
         "COUNT(DISTINCT message.ROWID) AS message_count, "
         "MAX(CASE WHEN typeof(message.date) IN ('integer', 'real') THEN message.date END) "
         "AS latest_message_date "
         "FROM chat "
         "JOIN chat_message_join cmj ON cmj.chat_id = chat.ROWID "
         "JOIN message ON message.ROWID = cmj.message_id "
         "WHERE " + condition + " GROUP BY chat.ROWID, chat.display_name, chat.style";
}

namespace {

// The list's chats, most recent first by instant; undated chats last; ties to
// the higher id. `only` narrows the same query to one chat.
std::vector<ChatRow> read_list_chats(const Reader& reader, std::optional<int64_t> only) {
  const SchemaFragments fragments = probe_schema(reader.connection());
  struct SortableChat {
    ChatRow row;
    std::optional<LocalDateTime> sort_date;
  };
  std::vector<SortableChat> chats;
  {
    // The enclosing block finalizes the statement before sorting starts. The parameter exists only
    // in the one-chat form, so it is bound under the same condition that selects that form.
    Statement statement = reader.prepare(conversation_list_statement(fragments, only.has_value()));
    if (only) statement.bind(1, *only);
    const int id = statement.column("conversation_id");
    const int name = statement.column("display_name");
    const int style = statement.column("style");
    const int count = statement.column("message_count");
    const int latest = statement.column("latest_message_date");
    while (statement.step()) {
      SortableChat chat;
      chat.row.conversation_id = statement.integer(id);
      chat.row.display_name = read_chat_name(statement, name);
      chat.row.style = statement.optional_integer(style);
      chat.row.message_count = statement.integer(count);
      chat.row.latest_message_date = statement.value(latest);
      // Converted once per row and stored, so the comparator does not repeat the conversion. A
      // value that does not convert leaves the chat undated.
      chat.sort_date = convert_cocoa_date(chat.row.latest_message_date);
      chats.push_back(std::move(chat));
    }
  }
  // Keys are compared in descending order, and true ranks above false, so dated chats come first.
  // Chats 5 and 9 at the same instant and an undated 12 come out as 9, 5, 12. The zero for undated
  // chats cannot mix them with dated ones, as the first element already differs.
  std::sort(chats.begin(), chats.end(), [](const SortableChat& left, const SortableChat& right) {
    auto key = [](const SortableChat& chat) {
      return std::make_tuple(chat.sort_date.has_value(),
                             chat.sort_date ? chat.sort_date->instant_microseconds() : int64_t{0},
                             chat.row.conversation_id);
    };
    return key(left) > key(right);
  });
  std::vector<ChatRow> rows;
  rows.reserve(chats.size());
  for (SortableChat& chat : chats) rows.push_back(std::move(chat.row));
  return rows;
}

void add_addresses(ConversationListRows& rows, const std::vector<std::string>& participants,
                   std::set<std::string, std::less<>>& seen) {
  for (const std::string& address : participants) {
    if (seen.insert(address).second) rows.addresses.push_back(address);
  }
}

}  // namespace

// The addresses are rebuilt from this chat's participants, so a later name lookup asks about these
// people alone.
ConversationListRows ConversationListRows::only(int64_t conversation_id) const {
  ConversationListRows one;
  auto chat = std::find_if(chats.begin(), chats.end(),
                           [&](const ChatRow& row) { return row.conversation_id == conversation_id; });
  if (chat == chats.end()) return one;
  one.chats.push_back(*chat);
  if (auto found = participants.find(conversation_id); found != participants.end()) {
    one.participants.emplace(conversation_id, found->second);
    std::set<std::string, std::less<>> seen;
    add_addresses(one, found->second, seen);
  }
  return one;
}

// Both queries run on the same Reader. The second covers every chat with a handle, so participants
// and addresses can include chats that rows.chats leaves out.
ConversationListRows Archive::read_conversation_list() const {
  return with_reader(*this, [](const Reader& reader) {
    ConversationListRows rows;
    rows.chats = read_list_chats(reader, std::nullopt);
    std::set<std::string, std::less<>> seen;
    Statement statement = reader.prepare(
                        "SELECT chj.chat_id, handle.id FROM chat_handle_join chj "
                        "JOIN handle ON handle.ROWID = chj.handle_id "
                        "WHERE handle.id IS NOT NULL AND handle.id != '' ORDER BY chj.rowid");
    const int chat_id = statement.column("chat_id");
    const int handle_id = statement.column("id");
    while (statement.step()) {
      // Normalizing comes before the duplicate check, so two spellings with the same normal form
      // give one entry in addresses. The participants list is not reduced and keeps both.
      std::string address = normalize_participant_address(statement.text_view(handle_id));
      // The address is copied here before the next statement moves it away; the two cannot change
      // places.
      if (seen.insert(address).second) rows.addresses.push_back(address);
      rows.participants[statement.integer(chat_id)].push_back(std::move(address));
    }
    return rows;
  });
}

ConversationListRows Archive::read_conversation_list_entry(int64_t conversation_id) const {
  return with_reader(*this, [&](const Reader& reader) {
    ConversationListRows rows;
    rows.chats = read_list_chats(reader, conversation_id);
    if (rows.chats.empty()) return rows;
    // Indexing creates the entry, so a listed chat without participants has an empty list here,
    // whereas read_conversation_list gives it no entry.
    std::vector<std::string>& participants = rows.participants[conversation_id];
    participants = ChatDirectory(reader).participants(conversation_id);
    std::set<std::string, std::less<>> seen;
    add_addresses(rows, participants, seen);
    return rows;
  });
}

std::vector<ConversationRecord> Archive::conversation_records(const ConversationListRows& rows) const {
  // One lookup serves all rows. Passing its result on keeps conversation_metadata from asking the
  // contact source again for each chat.
  const ContactNames names = lookup_participant_names(rows.addresses);
  static const std::vector<std::string> NO_ADDRESSES;
  std::vector<ConversationRecord> records;
  records.reserve(rows.chats.size());
  for (const ChatRow& chat : rows.chats) {
    auto found = rows.participants.find(chat.conversation_id);
    records.push_back(
        conversation_metadata(chat, found == rows.participants.end() ? NO_ADDRESSES : found->second, &names, true));
  }
  return records;
}

// Tests for the chat row alone, so a chat the list omits for lack of qualifying messages still
// exists here.
bool Archive::conversation_exists(int64_t conversation_id) const {
  return with_reader(*this, [&](const Reader& reader) {
    Statement statement = reader.prepare("SELECT 1 FROM chat WHERE ROWID = ?");
    statement.bind(1, conversation_id);
    return statement.step();
  });
}

}  // namespace threadmere
