/*
 * Fills a new SQLite database with an invented message archive taken from a finished plan.
 * write_archive opens and tunes the connection, has a Writer do the inserts in one transaction,
 * then switches the journal mode and closes the file. Inside Writer the messages come before the
 * chats and properties, because that pass collects the newest date per chat, the deleted serials
 * and the totals the later passes store. Handles and chats get a ROWID one above their index in
 * the plan, so join rows are computed and not looked up. The totals come back as a Summary, which
 * describe turns into the report line.
 */
#include "demo/writer.h"

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/message_content.h"
#include "demo/people.h"
#include "demo/random.h"
#include "demo/schema.h"
#include "demo/sqlite_rows.h"
#include "demo/text.h"
#include "typedstream_encoder.h"

namespace threadmere::demo {
namespace {

using tools::encode_attributed_string;

// The order is a contract with the chain of values in write_messages: the INSERT is built from
// this list and the values are given by position. A column added, dropped or moved here needs the
// same change there, or values land in the wrong columns.
inline constexpr std::string_view MESSAGE_COLUMNS[] = {"ROWID",
                                                       "guid",
                                                       "text",
                                                       "handle_id",
                                                       "attributedBody",
                                                       "version",
                                                       "service",
                                                       "account",
                                                       "account_guid",
                                                       "date",
                                                       "date_read",
                                                       "date_delivered",
                                                       "is_delivered",
                                                       "is_finished",
                                                       "is_from_me",
                                                       "is_read",
                                                       "is_sent",
                                                       "was_downgraded",
                                                       "cache_has_attachments",
                                                       "cache_roomnames",
                                                       "is_audio_message",
                                                       "is_played",
                                                       "date_played",
                                                       "item_type",
                                                       "other_handle",
                                                       "group_title",
                                                       "group_action_type",
                                                       "associated_message_guid",
                                                       "associated_message_type",
                                                       "associated_message_range_location",
                                                       "associated_message_range_length",
                                                       "expressive_send_style_id",
                                                       "destination_caller_id",
                                                       "reply_to_guid",
                                                       "sort_id",
                                                       "thread_originator_guid",
                                                       "thread_originator_part",
                                                       "date_retracted",
                                                       "date_edited",
                                                       "part_count",
                                                       "associated_message_emoji"};
// Tied by position to the chain of values in write_attachments, in the same way as the message
// columns.
inline constexpr std::string_view ATTACHMENT_COLUMNS[] = {
    "ROWID",     "guid",           "created_date", "start_date",    "filename",    "uti",
    "mime_type", "transfer_state", "is_outgoing",  "transfer_name", "total_bytes", "original_guid",
};

// The views point at string literals, so entries can be copied or referred to freely without
// owning any text.
struct AttachmentKind {
  std::string_view uti, mime_type, prefix, extension;
  // Limits for the invented size stored in total_bytes.
  Range bytes;
};
// The weights are relative shares and add up to 96, not 100, so an entry can be added without
// rebalancing the others.
inline constexpr Weighted<AttachmentKind> ATTACHMENT_KINDS[] = {
    {40, {"public.heic", "image/heic", "IMG_", ".HEIC", {900'000, 4'000'000}}},
    {25, {"public.jpeg", "image/jpeg", "IMG_", ".JPG", {200'000, 3'000'000}}},
    {8, {"public.png", "image/png", "Screenshot ", ".png", {100'000, 2'000'000}}},
    {12, {"com.apple.quicktime-movie", "video/quicktime", "IMG_", ".MOV", {2'000'000, 90'000'000}}},
    {5, {"com.compuserve.gif", "image/gif", "giphy", ".gif", {300'000, 5'000'000}}},
    {4, {"com.adobe.pdf", "application/pdf", "Document ", ".pdf", {50'000, 3'000'000}}},
    {2, {"public.vcard", "text/vcard", "Contact ", ".vcf", {1'000, 40'000}}},
};
// Kept out of the weighted table because it is chosen by the record's kind, not by a draw. Its
// transfer name gets no number and is the same for each audio message.
inline constexpr AttachmentKind AUDIO_MESSAGE = {
    "com.apple.coreaudio-format", "audio/x-caf", "Audio Message", ".caf", {20'000, 600'000}};

// Holds the state of a single pass over one plan. An instance is good for one run(): the totals,
// deleted serials and attachment ROWIDs only grow, and the tables are created anew each time.
class Writer {
 public:
  // Borrows both the plan and the connection. They must outlive the Writer, which never closes the
  // database.
  Writer(const ArchivePlan& plan, sqlite3* db) : plan_(plan), db_(db) {}

  // The order of calls matters. write_chats reads last_date_in_chat_, and write_properties reads
  // summary_ and deleted_serials_, all of which write_messages fills.
  Summary run() {
    // One transaction spares a commit per row. If a step throws, there is no rollback here, and
    // with the journal off SQLite could not perform one, so the file has to be thrown away.
    exec(db_, "BEGIN");
    for (const auto& sql : schema_tables()) exec(db_, sql);
    write_handles();
    write_messages();
    write_chats();
    write_properties();
    // Building an index once over full tables costs less than updating it on each insert.
    for (const auto& sql : schema_indexes()) exec(db_, sql);
    exec(db_, "COMMIT");
    return summary_;
  }

 private:
  void write_handles() {
    Statement insert =
        prepare(db_, "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES (?, ?, ?, ?, ?)");
    Row row(db_, insert.get());
    for (size_t index = 0; index < plan_.handles.size(); ++index) {
      // An id counts as a phone number when it has no '@' and more than six characters, so a short
      // sender such as 12345 does not. Only SMS handles that pass this test get an
      // uncanonicalized_id; the rest get NULL.
      const HandleRow& handle = plan_.handles[index];
      // Messages keeps the typed form of a phone number beside its id.
      const bool phone = handle.id.find('@') == std::string::npos && handle.id.size() > 6;
      // ROWIDs start at 1, which leaves 0 free: a record's sender is 0 for the owner and otherwise
      // the handle's ROWID.
      row.integer(static_cast<int64_t>(index + 1))
          .text(handle.id)
          .text_if(!handle.country.empty(), handle.country)
          .text(handle.service)
          .text_if(phone && handle.service == SMS, handle.id)
          .step();
    }
  }

  // Must run after write_messages, which sizes last_date_in_chat_ to one entry per chat; before
  // that, indexing it would read past the end.
  void write_chats() {
    Statement chat_insert = prepare(
        db_,
        "INSERT INTO chat (ROWID, guid, style, state, account_id, chat_identifier, service_name, room_name, "
        "account_login, is_archived, last_addressed_handle, display_name, group_id, is_filtered, successful_query, "
        "original_group_id, last_read_message_timestamp) VALUES (?, ?, ?, 3, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 1, ?, ?)");
    Statement member_insert = prepare(db_, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)");
    Row chat_row(db_, chat_insert.get());
    Row member_row(db_, member_insert.get());
    for (size_t index = 0; index < plan_.chats.size(); ++index) {
      const ChatPlan& chat = plan_.chats[index];
      const bool group = chat.kind == ChatKind::Group;
      const bool sms = chat.service == SMS;
      // The SQL fixes state, is_filtered and successful_query, so fourteen values are bound for
      // seventeen columns. A group repeats its chat_identifier as room_name, matching
      // cache_roomnames on its messages. group_id is bound twice, the second time for
      // original_group_id. The last value is the chat's newest dated message in nanoseconds, or 0
      // if it has none.
      chat_row.integer(static_cast<int64_t>(index + 1))
          .text(chat.guid)
          .integer(group ? 43 : 45)
          .text(sms ? SMS_ACCOUNT_GUID : IMESSAGE_ACCOUNT_GUID)
          .text(chat.chat_identifier)
          .text(chat.service)
          .text_if(group, chat.chat_identifier)
          .text(sms ? SMS_ACCOUNT : IMESSAGE_ACCOUNT)
          .integer(chat.archived ? 1 : 0)
          .text(sms ? OWNER_PHONE : OWNER_EMAIL)
          .text_if(chat.display_name.has_value(), chat.display_name.value_or(""))
          .text(chat.group_id)
          .text(chat.group_id)
          .integer(last_date_in_chat_[index])
          .step();
      // Participants are zero-based indexes into the plan's handles, so index 0 becomes handle
      // ROWID 1.
      for (const uint32_t handle : chat.participants) {
        member_row.integer(static_cast<int64_t>(index + 1)).integer(handle + 1).step();
      }
    }
  }

  // Takes its counters from the finished totals: with 10 messages written, 4 of them from the
  // owner, the in counters hold 6 and the out counters 4. Deleted records are in neither.
  void write_properties() {
    Statement insert = prepare(db_, "INSERT INTO _SqliteDatabaseProperties (key, value) VALUES (?, ?)");
    Row row(db_, insert.get());
    // Message serials are 32-bit, so none of them can reach this number.
    const Guid identifier = make_guid(plan_.seed, UINT64_MAX);
    const std::string received = std::to_string(summary_.messages - summary_.from_me);
    const std::string sent = std::to_string(summary_.from_me);
    // These are views into identifier, received and sent, so those must stay named locals until
    // the loop below is done; a temporary string here would leave a dangling view.
    const std::pair<std::string_view, std::string_view> properties[] = {
        {"_UniqueIdentifier", identifier.view()}, {"counter_in_all", received},   {"counter_out_all", sent},
        {"counter_in_lifetime", received},        {"counter_out_lifetime", sent}, {"counter_last_reset", "0"},
    };
    for (const auto& [key, value] : properties) row.text(key).text(value).step();

    Statement deleted_insert = prepare(db_, "INSERT INTO deleted_messages (guid) VALUES (?)");
    Statement sync_insert = prepare(db_, "INSERT INTO sync_deleted_messages (guid, recordID) VALUES (?, NULL)");
    Row deleted_row(db_, deleted_insert.get());
    Row sync_row(db_, sync_insert.get());
    // A deleted record leaves no message row. Its GUID, listed in both tables, is the trace that
    // remains.
    for (const uint32_t serial : deleted_serials_) {
      const Guid guid = plan_.message_guid(serial);
      deleted_row.text(guid.view()).step();
      sync_row.text(guid.view()).step();
    }
  }

  // Writes the attachment rows of one message and their joins. It goes on drawing from the
  // message's own style generator, after the message columns have taken their values, so a change
  // in the draws there also changes the names and sizes here.
  void write_attachments(int64_t message_rowid, const MessageRecord& record, bool from_me, int64_t created_seconds,
                         Rng& style, Row& attachment, Row& attachment_join) {
    static constexpr char HEX[] = "0123456789abcdef";
    const bool audio = record.kind == Kind::Audio;
    // An audio message has exactly one file and takes no draw, since the || stops early. Other
    // messages usually have one file too, and the rest get a count drawn between 2 and 4.
    const uint64_t files = audio || style.per_mille(850) ? 1 : static_cast<uint64_t>(style.between(2, 4));
    // Picked once per message, so all its files share one type.
    const AttachmentKind& kind =
        audio ? AUDIO_MESSAGE : pick_weighted(style, std::span<const Weighted<AttachmentKind>>(ATTACHMENT_KINDS));
    for (uint64_t file = 0; file < files; ++file) {
      // Counts on across messages, which keeps both the ROWID and the GUID derived from it
      // distinct throughout the archive.
      const int64_t rowid = ++attachment_rowid_;
      const Guid guid = make_guid(plan_.seed ^ ATTACHMENT_GUID_SALT, static_cast<uint64_t>(rowid));
      transfer_name_.assign(kind.prefix);
      // A draw of 4217 with the first table entry gives IMG_4217.HEIC. Names may repeat between
      // attachments; the GUID folder in the path keeps them apart.
      if (!audio) append_number(transfer_name_, style.below(10'000), 4);
      transfer_name_.append(kind.extension);
      // Becomes a folder of two hex digits: 167 is 0xA7, so the high half gives 'a' and the low
      // half '7'. With 42 drawn for the next level, the path goes on as a7/42/, then the GUID and
      // the transfer name.
      const uint64_t bucket = style.below(256);
      file_name_.assign("~/Library/Messages/Attachments/");
      file_name_.push_back(HEX[bucket >> 4]);
      file_name_.push_back(HEX[bucket & 0xF]);
      file_name_.push_back('/');
      append_number(file_name_, style.below(100), 2);
      file_name_.append("/").append(guid.view()).append("/").append(transfer_name_);
      // Follows ATTACHMENT_COLUMNS. start_date stays 0, and the GUID is given again as
      // original_guid. The size is only a number in the row; no file is created at the path.
      attachment.integer(rowid)
          .text(guid.view())
          .integer(created_seconds)
          .integer(0)
          .text(file_name_)
          .text(kind.uti)
          .text(kind.mime_type)
          .integer(5)
          .integer(from_me ? 1 : 0)
          .text(transfer_name_)
          .integer(style.between(kind.bytes.low, kind.bytes.high))
          .text(guid.view())
          .step();
      attachment_join.integer(message_rowid).integer(rowid).step();
      ++summary_.attachments;
    }
    // Counts messages, while attachments above counts files: one message with three files adds 1
    // here and 3 there.
    ++summary_.attachment_messages;
  }

  // Makes one pass over the records in plan order, writing each message, its chat joins and its
  // attachments before going on. The statements are prepared once and reused for every row.
  void write_messages() {
    Statement message_insert = prepare(db_, insert_sql("message", MESSAGE_COLUMNS));
    Statement join_insert =
        prepare(db_, "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?, ?, ?)");
    Statement attachment_insert = prepare(db_, insert_sql("attachment", ATTACHMENT_COLUMNS));
    Statement attachment_join_insert =
        prepare(db_, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)");
    Row message(db_, message_insert.get());
    Row join(db_, join_insert.get());
    Row attachment(db_, attachment_insert.get());
    Row attachment_join(db_, attachment_join_insert.get());

    ContentComposer composer(plan_);
    // Holds the serial of the last message written per chat, for reply_to_guid. NO_INDEX means the
    // chat has none yet, and its first message gets NULL.
    std::vector<uint32_t> last_serial(plan_.chats.size(), NO_INDEX);
    last_date_in_chat_.assign(plan_.chats.size(), 0);

    // The last two days of the archive are still unread.
    const int64_t unread_after = ((LAST_DAY - 1) * SECONDS_PER_DAY - plan_.utc_offset_seconds) * NANOS_PER_SECOND;
    // Declared outside the loop so that buffers can be reused. body and thread_part may still hold
    // an earlier message's value, so they count only when store_body and inline_reply are set.
    MessageContent content;
    std::string body, thread_part;
    int64_t rowid = 0;

    for (const MessageRecord& record : plan_.records) {
      // Advanced before the deletion check, so a deleted record uses up its ROWID and leaves a
      // gap: if the second of three is deleted, the rows are 1 and 3.
      ++rowid;
      if (record.flags & FLAG_DELETED) {
        deleted_serials_.push_back(record.serial);
        ++summary_.deleted;
        // Skipping this early also keeps the record out of last_serial, so no later message names
        // a deleted one as its predecessor.
        continue;
      }
      // Each record seeds its own generators, so a changed draw in one record does not disturb the
      // others. Within a record the order and number of draws matter: an extra one shifts the
      // values drawn after it.
      Rng style(mix64(record.text_seed ^ STYLE_SALT));
      const ChatPlan& chat = plan_.chats[record.chat];
      const bool group = chat.kind == ChatKind::Group;
      const bool from_me = record.sender == 0;
      composer.compose(record, from_me, style, content);

      // Now and then an iMessage to a phone number goes out as SMS instead.
      std::string_view service = chat.service;
      bool downgraded = false;
      // The conditions run from left to right, and the random draw is taken only for a direct
      // iMessage chat whose other side has no '@' in its id. front() relies on a direct chat
      // having at least one participant.
      if (service == IMESSAGE && !group && plan_.handles[chat.participants.front()].id.find('@') == std::string::npos &&
          style.per_mille(20)) {
        service = SMS;
        // A received message changes service as well, but only a sent one is marked as downgraded.
        downgraded = from_me;
      }
      // Read from the message's service after the switch above, so account, account GUID and
      // caller id agree with the message even where its chat is iMessage.
      const bool sms = service == SMS;

      std::optional<int64_t> date = record.date_ns;
      if (record.flags & FLAG_DATE_NULL) date.reset();
      // Tested after the NULL flag, so zero wins if both are set.
      if (record.flags & FLAG_DATE_ZERO) date = 0;
      // NULL and 0 are stored differently but both count as undated: such a message gets no read,
      // delivered or played date and is never unread.
      const bool dated = date && *date != 0;
      const int64_t instant = date.value_or(0);
      const bool unread = !from_me && dated && instant > unread_after;
      int64_t date_read = 0;
      int64_t date_delivered = 0;
      if (dated && !from_me && !unread) date_read = instant + style.between(2, 7200) * NANOS_PER_SECOND;
      // A sent SMS keeps 0 in both fields. For a sent iMessage the read delay starts at 5 seconds,
      // where the delivery delay ends, so it is not read before it is delivered.
      if (dated && from_me && !sms) {
        date_delivered = instant + style.between(1, 5) * NANOS_PER_SECOND;
        if (style.per_mille(400)) date_read = instant + style.between(5, 3600) * NANOS_PER_SECOND;
      }
      const bool audio = record.kind == Kind::Audio;
      const bool played = audio && !from_me && dated && style.per_mille(800);

      // Recent macOS keeps the body in attributedBody and often leaves text
      // NULL; older rows have only text. Some attachments have neither.
      // An unsent message keeps its row, without its text.
      const bool unsent = record.flags & FLAG_UNSENT;
      bool store_text = content.has_text && !unsent;
      bool store_body = store_text;
      if (store_text) {
        // One draw from 0 to 999 decides the storage. Below 600 only the body is kept, from 600 to
        // 949 both, and from 950 only the text. For an attachment without a caption, a draw below
        // 100 keeps neither: 50 stores nothing there, but just the body in a plain text message.
        const uint64_t draw = style.below(1000);
        if (content.has_attachment && record.kind != Kind::Caption && draw < 100) {
          store_text = store_body = false;
        } else if (draw < 600) {
          store_text = false;
        } else if (draw >= 950) {
          store_body = false;
        }
      }
      if (store_body) body = encode_attributed_string(content.text, style.per_mille(100));

      // A separate generator, so drawing the delays for unsending and editing does not move the
      // style draws that follow.
      Rng revision(mix64(record.text_seed ^ REVISION_SALT));
      std::optional<int64_t> date_retracted, date_edited;
      if (unsent) date_retracted = instant + revision.between(5, 120) * NANOS_PER_SECOND;
      if (record.flags & FLAG_EDITED) date_edited = instant + revision.between(30, 900) * NANOS_PER_SECOND;
      const bool inline_reply = record.kind == Kind::Text && record.target_serial != NO_INDEX;
      if (inline_reply) {
        // The last part is the length of the message replied to: a body length of 12 gives 0:0:12.
        thread_part.assign("0:0:");
        append_number(thread_part,
                      static_cast<uint64_t>(composer.body_length(plan_.record_of_serial(record.target_serial))));
      }
      const uint32_t previous = last_serial[record.chat];
      const Guid guid = plan_.message_guid(record.serial);
      // The empty Guid is only a filler; text_if below gets a false condition in that case.
      const Guid previous_guid = previous != NO_INDEX ? plan_.message_guid(previous) : Guid{};
      const Guid originator_guid = inline_reply ? plan_.message_guid(record.target_serial) : Guid{};
      int64_t handle_id = record.sender;                                 // a received message names its sender
      // A message sent to a group keeps 0, as it has no single recipient.
      if (from_me && !group) handle_id = chat.participants.front() + 1;  // a sent one, its recipient

      // Values follow MESSAGE_COLUMNS one by one. Dates that did not happen are stored as 0, and
      // only the message date itself can be NULL. is_read is 0 for sent messages even when they
      // have a date_read. part_count is NULL for reactions and system items, 2 for a caption and 1
      // otherwise.
      message.integer(rowid)
          .text(guid.view())
          .text_if(store_text, content.text)
          .integer(handle_id)
          .blob_if(store_body, body)
          .integer(10)
          .text(service)
          .text(sms ? SMS_ACCOUNT : IMESSAGE_ACCOUNT)
          .text(sms ? SMS_ACCOUNT_GUID : IMESSAGE_ACCOUNT_GUID)
          .integer_or_null(date)
          .integer(date_read)
          .integer(date_delivered)
          .integer(1)
          .integer(1)
          .integer(from_me ? 1 : 0)
          .integer(from_me || unread ? 0 : 1)
          .integer(from_me ? 1 : 0)
          .integer(downgraded ? 1 : 0)
          .integer(content.has_attachment ? 1 : 0)
          .text_if(group, chat.chat_identifier)
          .integer(audio ? 1 : 0)
          .integer(played ? 1 : 0)
          .integer(played ? instant + style.between(10, 7200) * NANOS_PER_SECOND : 0)
          .integer(content.item_type)
          .integer(content.other_handle)
          .text_if(content.item_type == 2, content.group_title)
          .integer(content.group_action)
          .text_if(content.association_type != 0, content.associated_guid)
          .integer(content.association_type)
          .integer(0)
          .integer(content.range_length)
          .text_or_null(content.effect)
          .text(sms ? OWNER_PHONE : OWNER_EMAIL)
          .text_if(previous != NO_INDEX, previous_guid.view())
          .integer(0)
          .text_if(inline_reply, originator_guid.view())
          .text_if(inline_reply, thread_part)
          .integer(date_retracted.value_or(0))
          .integer(date_edited.value_or(0))
          .integer_or_null(record.kind == Kind::Reaction || is_system(record.kind)
                               ? std::nullopt
                               : std::optional<int64_t>(record.kind == Kind::Caption ? 2 : 1))
          .text_or_null(content.reaction_emoji)
          .step();

      // A message in two chats is in the same person's other chat, where there is one.
      const uint32_t second_chat = !(record.flags & FLAG_SECOND_CHAT) ? NO_INDEX
                                   : chat.twin != NO_INDEX
                                       ? chat.twin
                                       : static_cast<uint32_t>((record.chat + 1) % plan_.chats.size());
      // The message row exists once, and a second chat only adds another join row to it. Without a
      // twin the next chat is taken, wrapping at the end: chat 4 of 5 leads to chat 0.
      for (const uint32_t joined : {record.chat, second_chat}) {
        if (joined == NO_INDEX) continue;
        join.integer(joined + 1).integer(rowid).integer_or_null(date).step();
        // Undated messages are left out, so they cannot affect a chat's newest date. A message in
        // two chats counts for both.
        if (dated) last_date_in_chat_[joined] = std::max(last_date_in_chat_[joined], instant);
      }
      // Attachment dates count whole seconds, unlike message dates.
      if (content.has_attachment) {
        // Integer division drops the fraction: 5,400,000,000 nanoseconds become 5 seconds. An
        // undated message passes 0.
        write_attachments(rowid, record, from_me, dated ? instant / NANOS_PER_SECOND : 0, style, attachment,
                          attachment_join);
      }
      // Only the record's own chat moves on; the second chat's chain of predecessors does not
      // include this message.
      last_serial[record.chat] = record.serial;

      ++summary_.messages;
      if (from_me) ++summary_.from_me;
      if (!dated) ++summary_.undated;
      if (record.kind == Kind::Reaction) ++summary_.reactions;
      if (is_system(record.kind)) ++summary_.system_items;
      if (second_chat != NO_INDEX) ++summary_.second_joins;
      // Exactly one of these four conditions holds for each message, so the four totals add up to
      // messages. Unsent messages fall under no_body.
      if (!store_text && store_body) ++summary_.text_null;
      if (store_text && store_body) ++summary_.text_and_body;
      if (store_text && !store_body) ++summary_.text_only;
      if (!store_text && !store_body) ++summary_.no_body;
      if (unsent) ++summary_.unsent;
      if (date_edited) ++summary_.edited;
    }
  }

  const ArchivePlan& plan_;
  sqlite3* db_;
  Summary summary_;
  // Nanoseconds, indexed like the plan's chats; empty until write_messages sizes it.
  std::vector<int64_t> last_date_in_chat_;
  std::vector<uint32_t> deleted_serials_;
  int64_t attachment_rowid_ = 0;
  std::string file_name_, transfer_name_;  // reused to spare an allocation per row
};

}  // namespace

Summary write_archive(const ArchivePlan& plan, const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes ownership before the result is checked, because SQLite usually returns a handle even
  // when opening fails, and that handle must still be closed.
  Connection db(raw);
  if (opened != SQLITE_OK) fail(raw, "open " + path.string());
  // Nothing here needs crash safety: a failed run deletes the file.
  for (const char* pragma : {"PRAGMA page_size = 4096", "PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF",
                             "PRAGMA locking_mode = EXCLUSIVE", "PRAGMA cache_size = -262144",
                             "PRAGMA temp_store = MEMORY", "PRAGMA threads = 2"}) {
    // These run before the first table exists and outside a transaction: SQLite fixes the page
    // size once the database has content, and the journal mode cannot change inside a transaction.
    // A negative cache size counts KiB, so -262144 means 256 MiB.
    exec(db.get(), pragma);
  }
  // The Writer's statements are local to its methods and gone by the time this returns, so none is
  // still open when the journal mode changes and the connection closes.
  Summary summary = Writer(plan, db.get()).run();
  // WAL, as every real Messages database is: readers then keep -wal and -shm
  // files beside it, which is what the store and its cache have to live with.
  exec(db.get(), "PRAGMA journal_mode = WAL");
  // release() gives up ownership so the Connection does not close the handle a second time.
  // Closing by hand lets a failure be reported as an exception.
  if (sqlite3_close_v2(db.release()) != SQLITE_OK) throw std::runtime_error("closing the archive failed");
  return summary;
}

// Chats and handles are counted from the plan, since Summary has no totals for them; the other
// numbers are what was written or skipped.
std::string describe(const Summary& summary, const ArchivePlan& plan) {
  const auto count = [](uint64_t value) { return std::to_string(value); };
  return count(summary.messages) + " messages (" + count(summary.from_me) + " sent, " + count(summary.reactions) +
         " reactions, " + count(summary.edited) + " edited, " + count(summary.unsent) + " unsent, " +
         count(summary.system_items) + " system items, " + count(summary.attachment_messages) +
         " with attachments, " + count(summary.undated) + " undated; text NULL with body " + count(summary.text_null) +
         ", both " + count(summary.text_and_body) + ", text only " + count(summary.text_only) + ", neither " +
         count(summary.no_body) + "), " + count(summary.attachments) + " attachments, " + count(plan.chats.size()) +
         " chats, " + count(plan.handles.size()) + " handles, " + count(summary.deleted) + " deleted, " +
         count(summary.second_joins) + " messages in two chats";
}

}  // namespace threadmere::demo
