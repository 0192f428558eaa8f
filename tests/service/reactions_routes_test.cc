// Reactions under their message, replies, edits and unsent messages, through
// the real routes on a fixture whose every figure is worked out by hand: a
// table of reaction sequences, each on a message of its own, and the rows
// that must count nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/json_text.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessageRow;
using testing::MessagesFixture;
using testing::Schema;
using testing::ScopedTimeZone;
using testing::TestServer;
using Json = nlohmann::ordered_json;

constexpr const char* ANN = "+15550102030";
constexpr const char* BO = "bo@example.org";

enum class Who { you, ann, bo, nobody };  // nobody: a received row without a handle

struct ReactionRow {
  Who from;
  // The tables use 2000 to 2006 to place a reaction and the number 1000 higher to take the same
  // kind away: 2000 is "loved" and 3000 removes it. The sticker, 1000, stands apart from this
  // scheme.
  int64_t type;
  int minutes;  // after the target
  // Put before the target's guid to form the key that names it, as in "p:0/CASE-1". The number is
  // the part of the message, while "bp:" stands for the whole bubble and has neither number nor
  // slash.
  std::string part = "p:0/";
  std::optional<std::string> emoji = std::nullopt;
  // Files the row in Bo's chat while its key still names a message of Ann's chat.
  bool in_other_chat = false;
};

// One reaction the answer must show, in the form that expected_reaction turns into JSON.
struct Standing {
  const char* kind;
  Who from;
  std::optional<std::string> emoji = std::nullopt;
};

// A case is known by its position, counted from 1, which gives its message's text, guid and day in
// March. The figures in later tests are worked out from these numbers, so a case added in the
// middle shifts them all, and March has room for 31.
struct SequenceCase {
  const char* name;
  Who author;
  std::vector<ReactionRow> rows;  // inserted in this order, whatever their dates
  std::vector<Standing> standing;  // oldest first
};

// Case n is aimed at the message "case n", dated 2024-03-n; its rows follow
// within the day, or in another year when the minutes say so.
const std::vector<SequenceCase>& sequence_cases() {
  // What stands is decided per sender and per part, by date. In case 7 the removal is inserted
  // first but dated four minutes after the reaction, so nothing stands. In case 2 the second row,
  // 500'000 minutes or some 347 days later, falls in February 2025 and still replaces the first.
  static const std::vector<SequenceCase> cases = {
      {"one placed", Who::ann, {{Who::you, 2000, 5}}, {{"loved", Who::you}}},
      {"a later one replaces the sender's", Who::you, {{Who::ann, 2001, 5}, {Who::ann, 2003, 500'000}},
       {{"laughed", Who::ann}}},
      {"a removal takes it away", Who::ann, {{Who::you, 2000, 5}, {Who::you, 3000, 6}}, {}},
      {"removing what was never placed", Who::you, {{Who::ann, 3003, 5}}, {}},
      {"removing another kind leaves it", Who::you, {{Who::ann, 2001, 5}, {Who::ann, 3000, 6}},
       {{"liked", Who::ann}}},
      {"each sender keeps their own, oldest first, by date not by row", Who::you,
       {{Who::ann, 2003, 9}, {Who::you, 2000, 5}},
       {{"loved", Who::you}, {"laughed", Who::ann}}},
      {"a removal read before the reaction it follows", Who::ann, {{Who::you, 3004, 9}, {Who::you, 2004, 5}}, {}},
      {"one per part", Who::you, {{Who::ann, 2000, 5, "p:0/"}, {Who::ann, 2001, 6, "p:1/"}},
       {{"loved", Who::ann}, {"liked", Who::ann}}},
      {"the whole-bubble form", Who::you, {{Who::ann, 2001, 5, "bp:"}}, {{"liked", Who::ann}}},
      {"a sticker replaces an emoji", Who::ann,
       {{Who::you, 2006, 5, "p:0/", "\U0001F389"}, {Who::you, 1000, 6}},
       {{"sticker", Who::you}}},
      {"an emoji reaction keeps its emoji", Who::you, {{Who::ann, 2006, 5, "p:0/", "\U0001F525"}},
       {{"emoji", Who::ann, "\U0001F525"}}},
      {"an emoji removal takes any emoji", Who::you,
       {{Who::ann, 2006, 5, "p:0/", "\U0001F525"}, {Who::ann, 3006, 6, "p:0/", "\U0001F389"}},
       {}},
      {"placed from another chat", Who::you, {{Who::bo, 2000, 5, "p:0/", std::nullopt, true}}, {{"loved", Who::bo}}},
      {"a sender without a handle", Who::you, {{Who::nobody, 2005, 5}}, {{"questioned", Who::nobody}}},
  };
  return cases;
}

// CASE-1 is also the beginning of CASE-10 to CASE-14, so a key matched by its beginning alone
// would put reactions on the wrong messages.
std::string guid_of_case(size_t number) { return "CASE-" + std::to_string(number); }

// A one-to-one chat with Ann holding the table's messages and the rows that
// count nowhere; a group with Ann and Bo; a chat with Bo that holds one
// reaction aimed at Ann's chat.
class ReactionsRoutesTest : public ::testing::Test {
 protected:
  // The variants hold the same conversations and differ in how reactions can be looked up. The
  // last one has the index too, plus many different part prefixes.
  enum class Variant { unindexed, indexed, many_parts };

  ReactionsRoutesTest() : utc_("UTC") {}

  // Fills a new database and sets the id members to match it, so those ids belong to the latest
  // build. Rows go in the same order in each variant, which gives them equal ids and lets whole
  // pages be compared as text.
  std::unique_ptr<MessagesFixture> build(Variant variant) {
    auto fixture = std::make_unique<MessagesFixture>();
    MessagesFixture& f = *fixture;
    ann_ = f.add_handle(ANN);
    bo_ = f.add_handle(BO);
    ann_chat_ = f.add_chat();
    f.join_handle(ann_chat_, ann_);
    group_ = f.add_chat("Trip", 43);
    f.join_handle(group_, ann_);
    f.join_handle(group_, bo_);
    bo_chat_ = f.add_chat();
    f.join_handle(bo_chat_, bo_);
    // Created before any row is inserted; it covers the column through which a reaction names its
    // target.
    if (variant != Variant::unindexed) f.execute("CREATE INDEX by_target ON message(associated_message_guid)");

    // Both you and a sender without a handle give 0, so only the from-me flag of the row tells the
    // two apart.
    const auto sender = [&](Who who) { return who == Who::ann ? ann_ : who == Who::bo ? bo_ : 0; };
    int64_t row_number = 0;
    // Reaction rows are given a text on purpose: if one were taken for a message it would show up
    // in a page or a count. They are numbered in order of insertion, so ROW-1 is the reaction of
    // case 1.
    const auto react = [&](int64_t chat, Who from, int64_t type, int64_t date, const std::string& key,
                           std::optional<std::string> emoji = std::nullopt) {
      f.add_chat_message(chat, {.text = "reaction", .date = date, .is_from_me = from == Who::you,
                                .handle_id = sender(from), .associated_message_type = type,
                                .guid = "ROW-" + std::to_string(++row_number), .associated_message_guid = key,
                                .associated_message_emoji = std::move(emoji)});
    };

    // One test builds three times on the same object, and without this the ids of the earlier
    // builds would stay in front.
    target_ids_.clear();
    reply_ids_.clear();
    for (size_t index = 0; index < sequence_cases().size(); ++index) {
      const SequenceCase& c = sequence_cases()[index];
      const size_t number = index + 1;
      const int64_t date = cocoa_ns_utc(2024, 3, static_cast<int>(number), 12);
      // Only case 2 has an edit date, one minute after its own. The times are in nanoseconds, so
      // 60'000'000'000 is a minute.
      target_ids_.push_back(f.add_chat_message(
          ann_chat_, {.text = "case " + std::to_string(number), .date = date, .is_from_me = c.author == Who::you,
                      .handle_id = ann_, .guid = guid_of_case(number),
                      .date_edited = number == 2 ? std::optional<int64_t>(date + 60'000'000'000) : std::nullopt}));
      // Inserted in the table's order even where the dates run the other way, so that reading by
      // row number would give a different result from reading by date.
      for (const ReactionRow& row : c.rows) {
        react(row.in_other_chat ? bo_chat_ : ann_chat_, row.from, row.type,
              date + int64_t{row.minutes} * 60'000'000'000, row.part + guid_of_case(number), row.emoji);
      }
    }
    const int64_t later = cocoa_ns_utc(2024, 4, 1, 12);
    // Unsent: no text, left out of every page and count but the unsent ones.
    unsent_ = f.add_chat_message(ann_chat_, {.date = later, .is_from_me = 1, .handle_id = ann_, .guid = "UNSENT-1",
                                             .date_retracted = later + 1});
    // The same without the from-me flag: one unsent message by you and one by them in this chat.
    f.add_chat_message(ann_chat_, {.date = later, .handle_id = ann_, .guid = "UNSENT-2", .date_retracted = later + 1});
    // Rows that stand on nothing the chat shows.
    react(ann_chat_, Who::you, 2000, later, "p:0/NO-SUCH-MESSAGE");
    // An unknown prefix, a missing slash, no prefix at all, and two prefixes with no guid behind
    // them. Three of these keys name CASE-1, so reading them loosely would give case 1 an extra
    // reaction from Ann.
    for (const char* key : {"x:0/CASE-1", "p:0CASE-1", "CASE-1", "p:0/", "bp:"}) react(ann_chat_, Who::ann, 2000, later, key);
    // The target exists but is itself a reaction row, which is not a message that can carry one.
    react(ann_chat_, Who::ann, 2000, later, "p:0/ROW-1");  // a reaction to a reaction
    react(ann_chat_, Who::ann, 2001, later, "p:0/UNSENT-1");
    // The key is valid here, so only the type can keep this row from counting on case 1.
    react(ann_chat_, Who::ann, 2, later, "p:0/CASE-1");  // not a reaction type

    // Replies, dated after everything above.
    const int64_t replies = cocoa_ns_utc(2024, 5, 1, 12);
    // The first character takes four bytes in UTF-8, so the text has 130 code points but 133
    // bytes, and a cut made by bytes would differ from one made by code points.
    long_text_ = "\U0001F600" + std::string(129, 'x');  // 130 code points
    long_id_ = f.add_chat_message(ann_chat_, {.text = long_text_, .date = replies, .handle_id = ann_, .guid = "LONG"});
    const struct {
      const char* answers;
    } reply_rows[] = {{"CASE-1"}, {"GONE"}, {"UNSENT-1"}, {"LONG"}};
    int minute = 0;
    for (const auto& reply : reply_rows) {
      // The ids are stored in the order of reply_rows, and the table of expected quotes in the
      // replies test relies on that order.
      reply_ids_.push_back(f.add_chat_message(
          ann_chat_, {.text = std::string("re: ") + reply.answers, .date = replies + int64_t{++minute} * 60'000'000'000,
                      .is_from_me = 1, .handle_id = ann_, .thread_originator_guid = std::string(reply.answers)}));
    }

    // The group: Ann's message drawn reactions from Bo, from you and from Ann herself; Bo's from Ann.
    const int64_t group_date = cocoa_ns_utc(2024, 6, 1, 12);
    // Four reactions stand here. Ann's own reaction to her message counts as given but not as
    // received, so she ends with two given and two received, Bo with one of each, and you with one
    // given and none received.
    f.add_chat_message(group_, {.text = "ann in the group", .date = group_date, .handle_id = ann_, .guid = "G-ANN"});
    f.add_chat_message(group_, {.text = "bo in the group", .date = group_date + 1, .handle_id = bo_, .guid = "G-BO"});
    react(group_, Who::bo, 2000, group_date + 2, "p:0/G-ANN");
    react(group_, Who::you, 2001, group_date + 3, "p:0/G-ANN");
    react(group_, Who::ann, 2003, group_date + 4, "p:0/G-ANN");
    react(group_, Who::ann, 2004, group_date + 5, "p:0/G-BO");
    // It has no text and is marked as retracted, so it is the group's one unsent message, and by
    // them.
    f.add_chat_message(group_, {.date = group_date + 6, .handle_id = bo_, .guid = "UNSENT-3", .date_retracted = 1});
    // Retracted, yet its text is still there: the scan shows it, so it is no unsent message.
    f.add_chat_message(group_, {.text = "still here", .date = group_date + 7, .handle_id = bo_, .guid = "KEPT",
                                .date_retracted = 1});
    // Last, so that every id above is the same in each variant: more parts than are sought one by one.
    if (variant == Variant::many_parts) {
      // The key names a guid that no row has, so these rows add prefixes to look for and change no
      // figure.
      for (int part = 0; part < 70; ++part) {
        react(bo_chat_, Who::bo, 2000, group_date, "p:" + std::to_string(part) + "/ELSEWHERE");
      }
    }
    f.finish();
    return fixture;
  }

  // Returns a value, so a failed check cannot stop the test here: without any answer the caller
  // gets a null JSON value, and with another status the parsed error body.
  Json get(TestServer& server, const std::string& target) {
    const auto result = server.client().Get(target);
    EXPECT_TRUE(result && result->status == 200) << target << ": " << (result ? result->body : "no answer");
    return result ? Json::parse(result->body) : Json();
  }

  std::string chat(int64_t id) const { return "/api/conversations/" + std::to_string(id); }

  ScopedTimeZone utc_;
  int64_t ann_ = 0, bo_ = 0, ann_chat_ = 0, group_ = 0, bo_chat_ = 0, unsent_ = 0, long_id_ = 0;
  std::vector<int64_t> target_ids_, reply_ids_;
  std::string long_text_;
};

Json expected_reaction(const Standing& standing) {
  Json reaction = Json::object();
  // Fields are added in the order the answer writes them, because this JSON type compares objects
  // member by member in order.
  reaction["kind"] = standing.kind;
  reaction["emoji"] = standing.emoji ? Json(*standing.emoji) : Json(nullptr);
  reaction["from_me"] = standing.from == Who::you;
  // The address is null both for you and for a sender without a handle; from_me is what separates
  // the two.
  reaction["sender_address"] = standing.from == Who::ann ? Json(ANN) : standing.from == Who::bo ? Json(BO) : Json();
  reaction["sender_name"] = nullptr;
  return reaction;
}

TEST_F(ReactionsRoutesTest, EachMessageShowsTheReactionsThatStandOnIt) {
  std::string first_body;
  for (const Variant variant : {Variant::unindexed, Variant::indexed, Variant::many_parts}) {
    const auto fixture = build(variant);
    Archive archive(fixture->path(), ContactNameSource::replacement({}));
    TestServer server(archive);
    // The list of fields mixes spaces and capitals on purpose: names must be recognised whatever
    // their case and the blanks around them.
    const Json page =
        get(server, chat(ann_chat_) + "/messages?page_size=250&include=%20Reactions%20,replies,EDITS,sender")["messages"];
    std::map<int64_t, Json> by_id;
    for (const Json& message : page["messages"]) by_id[message["message_id"].get<int64_t>()] = message;
    for (size_t index = 0; index < sequence_cases().size(); ++index) {
      const SequenceCase& c = sequence_cases()[index];
      Json want = Json::array();
      for (const Standing& standing : c.standing) want.push_back(expected_reaction(standing));
      // Has to be fatal, because looking up a missing id with the brackets below would quietly add
      // an empty entry.
      ASSERT_TRUE(by_id.contains(target_ids_[index])) << c.name;
      EXPECT_EQ(by_id[target_ids_[index]]["reactions"], want) << c.name;
      // Index 1 is case 2, the only row of the table that was given an edit date.
      EXPECT_EQ(by_id[target_ids_[index]]["edited"], index == 1) << c.name;
    }
    // Reaction rows and unsent messages are no messages of the page, and the count is the scan's.
    EXPECT_EQ(page["messages"].size(), sequence_cases().size() + 1 + reply_ids_.size());
    EXPECT_FALSE(by_id.contains(unsent_));
    const Json plain = get(server, chat(ann_chat_) + "/messages?page_size=250")["messages"];
    EXPECT_EQ(page["total_matching_count"], plain["total_matching_count"]);
    // Both are 19: the 14 cases, the long message and the four replies.
    EXPECT_EQ(page["total_matching_count"], page["messages"].size());
    const std::string body = to_json_text(page);
    // The variant without the index comes first and sets the text that the two others must match
    // byte for byte.
    if (first_body.empty()) {
      first_body = body;
    } else {
      EXPECT_EQ(body, first_body) << "read through the index or not, the page is the same";
    }
  }
}

TEST_F(ReactionsRoutesTest, RepliesQuoteTheMessageTheyAnswerWhileItIsThere) {
  const auto fixture = build(Variant::indexed);
  Archive archive(fixture->path());
  TestServer server(archive);
  const Json page = get(server, chat(ann_chat_) + "/messages?page_size=250&include=replies")["messages"];
  std::map<int64_t, Json> by_id;
  for (const Json& message : page["messages"]) by_id[message["message_id"].get<int64_t>()] = message;
  const std::string cut = "\U0001F600" + std::string(119, 'x');  // 120 code points, 123 bytes
  // Row n belongs to the nth id in reply_ids_. The two null rows are replies whose original is
  // missing or was unsent: the reply itself stays on the page and only its quote is empty.
  const struct {
    const char* answers;
    Json want;
  } cases[] = {
      {"a message of the chat", Json::parse(R"({"message_id": )" + std::to_string(target_ids_[0]) +
                                            R"(, "text": "case 1"})")},
      {"a message that is gone", nullptr},
      {"an unsent message, outside the archive", nullptr},
      {"a long message, cut to 120 code points", Json{{"message_id", long_id_}, {"text", cut}}},
  };
  for (size_t index = 0; index < std::size(cases); ++index) {
    EXPECT_EQ(by_id[reply_ids_[index]]["reply_to"], cases[index].want) << cases[index].answers;
  }
  // Every other message answers nothing; only what was asked is added.
  EXPECT_EQ(by_id[target_ids_[0]]["reply_to"], nullptr);
  EXPECT_FALSE(by_id[target_ids_[0]].contains("reactions"));
  EXPECT_FALSE(by_id[target_ids_[0]].contains("edited"));
}

TEST_F(ReactionsRoutesTest, WithoutIncludeEveryPageIsAsItWas) {
  const auto fixture = build(Variant::indexed);
  Archive archive(fixture->path());
  TestServer server(archive);
  auto client = server.client();
  const std::vector<std::string> targets = {chat(ann_chat_) + "/messages",
                                            "/api/people/" + std::to_string(ann_chat_) + "/messages",
                                            "/api/search?search=case"};
  for (const std::string& target : targets) {
    // The search target already has a query, so a further parameter has to be joined with an
    // ampersand.
    const std::string joiner = target.find('?') == std::string::npos ? "?" : "&";
    const auto plain = client.Get(target);
    const auto empty = client.Get(target + joiner + "include=");
    const auto full = client.Get(target + joiner + "include=sender,reactions,replies,edits");
    ASSERT_TRUE(plain && empty && full) << target;
    EXPECT_EQ(empty->body, plain->body) << target;
    // Searched in the raw body, so a field that is present but null would fail too.
    for (const char* key : {"reactions", "reply_to", "edited", "sender_address"}) {
      EXPECT_EQ(plain->body.find(key), std::string::npos) << target << " " << key;
    }
    // The asked-for fields follow a message's own, which are unchanged.
    const Json plain_page = Json::parse(plain->body)["messages"];
    Json full_page = Json::parse(full->body)["messages"];
    ASSERT_EQ(full_page["messages"].size(), plain_page["messages"].size()) << target;
    // With the added fields taken out again, the two pages must give the same text, which also
    // proves that the order of the messages and of their own fields did not change.
    for (Json& message : full_page["messages"]) {
      for (const char* key : {"sender_address", "sender_name", "reply_to", "edited", "reactions"}) message.erase(key);
    }
    EXPECT_EQ(to_json_text(full_page), to_json_text(plain_page)) << target;
  }
  // One unknown name among good ones refuses the whole request instead of being skipped.
  const auto bad = client.Get(chat(ann_chat_) + "/messages?include=reactions,likes");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(Json::parse(bad->body)["error"]["code"], "invalid_include");
  const auto bad_search = client.Get("/api/search?search=case&include=edit");
  ASSERT_TRUE(bad_search);
  EXPECT_EQ(bad_search->status, 400);
}

Json kinds(std::map<std::string, int64_t> counts) {
  Json record = Json::object();
  for (const char* kind : {"loved", "liked", "disliked", "laughed", "emphasized", "questioned", "emoji", "sticker"}) {
    // Looking up a kind that was not given adds it with zero, so the record always lists the eight
    // kinds in this fixed order. The map is a copy, so the caller's is not touched.
    record[kind] = counts[kind];
  }
  return record;
}

Json tally(int64_t count, std::map<std::string, int64_t> counts) {
  return Json{{"count", count}, {"by_kind", kinds(std::move(counts))}};
}

TEST_F(ReactionsRoutesTest, InsightsCountWhatStandsOnTheScopesMessages) {
  const auto fixture = build(Variant::indexed);
  // Stands in for the address book and knows Ann alone, so Bo must keep his address and get a null
  // name.
  Archive archive(fixture->path(), ContactNameSource::replacement([](const std::vector<std::string>& addresses) {
                    ContactNames names;
                    for (const std::string& address : addresses) {
                      if (address == ANN) names[address] = "Ann Lee";
                    }
                    return names;
                  }));
  TestServer server(archive);
  const Json record = get(server, chat(ann_chat_) + "/reactions")["reactions"];
  // The standing reactions of the table added up: one each in cases 1, 2, 5, 9, 10, 11, 13 and 14,
  // and two each in cases 6 and 8. That is 12 on 10 messages; the stray rows add nothing.
  EXPECT_EQ(record["reaction_count"], 12);
  EXPECT_EQ(record["reacted_message_count"], 10);
  EXPECT_EQ(record["by_kind"], kinds({{"loved", 4}, {"liked", 3}, {"laughed", 2}, {"questioned", 1}, {"emoji", 1},
                                      {"sticker", 1}}));
  // Yours, your own heart on your own message included; theirs on your messages.
  EXPECT_EQ(record["given"], tally(3, {{"loved", 2}, {"sticker", 1}}));
  // Of the 12, cases 1 and 10 stand on Ann's messages and one in case 6 is your own on your own
  // message, which leaves 9.
  EXPECT_EQ(record["received"], tally(9, {{"loved", 2}, {"liked", 3}, {"laughed", 2}, {"questioned", 1}, {"emoji", 1}}));
  // The entries run from the most given to the fewest: 7, 3, 1 and 1, which add up to the 12. Two
  // of them have no address, you and the sender without a handle, and they must not be merged.
  const Json senders = Json::array({
      {{"address", ANN}, {"name", "Ann Lee"}, {"is_from_me", false},
       {"given", tally(7, {{"loved", 1}, {"liked", 3}, {"laughed", 2}, {"emoji", 1}})},
       {"received", tally(2, {{"loved", 1}, {"sticker", 1}})}},
      {{"address", nullptr}, {"name", nullptr}, {"is_from_me", true},
       {"given", tally(3, {{"loved", 2}, {"sticker", 1}})},
       {"received", tally(9, {{"loved", 2}, {"liked", 3}, {"laughed", 2}, {"questioned", 1}, {"emoji", 1}})}},
      {{"address", BO}, {"name", nullptr}, {"is_from_me", false}, {"given", tally(1, {{"loved", 1}})},
       {"received", tally(0, {})}},
      {{"address", nullptr}, {"name", nullptr}, {"is_from_me", false}, {"given", tally(1, {{"questioned", 1}})},
       {"received", tally(0, {})}},
  });
  EXPECT_EQ(record["senders"], senders);
  EXPECT_EQ(record["unsent"], Json::parse(R"({"by_you": 1, "by_them": 1})"));
  // Most reactions first, then the newest: cases 8 and 6 have two each.
  std::vector<int64_t> top;
  for (const Json& message : record["top_messages"]) top.push_back(message["message_id"].get<int64_t>());
  const auto id = [&](size_t number) { return target_ids_[number - 1]; };
  // Among equals the message's date decides, not the reaction's: case 2 stays next to last
  // although its reaction is the latest of all.
  EXPECT_EQ(top, (std::vector<int64_t>{id(8), id(6), id(14), id(13), id(11), id(10), id(9), id(5), id(2), id(1)}));
  const Json first = record["top_messages"][0];
  EXPECT_EQ(first["conversation_id"], ann_chat_);
  EXPECT_EQ(first["date"], "2024-03-08T12:00:00");
  EXPECT_EQ(first["is_from_me"], true);
  EXPECT_EQ(first["reaction_count"], 2);
  EXPECT_EQ(first["by_kind"], kinds({{"loved", 1}, {"liked", 1}}));
  EXPECT_EQ(first["text"], "case 8");

  // The scope is the reacted messages': their direction, days and text.
  const struct {
    // Ann wrote cases 1, 3, 7 and 10, and only 1 and 10 carry a reaction, hence 2 received and 10
    // sent. From 2 to 5 March only cases 2 and 5 have one. The unsent messages date from April and
    // have no text, so the date range and the search leave them out.
    std::string query;
    int64_t reactions;
    Json unsent;
  } scoped[] = {
      {"?direction=received", 2, Json::parse(R"({"by_you": 0, "by_them": 1})")},
      {"?direction=sent", 10, Json::parse(R"({"by_you": 1, "by_them": 0})")},
      // Case 2's reaction came more than a year later; its message is in the range.
      {"?start_date=2024-03-02&end_date=2024-03-05", 2, Json::parse(R"({"by_you": 0, "by_them": 0})")},
      {"?search=case%201", 5, Json::parse(R"({"by_you": 0, "by_them": 0})")},  // cases 1 and 10 to 14
  };
  for (const auto& c : scoped) {
    const Json narrowed = get(server, chat(ann_chat_) + "/reactions" + c.query)["reactions"];
    EXPECT_EQ(narrowed["reaction_count"], c.reactions) << c.query;
    EXPECT_EQ(narrowed["unsent"], c.unsent) << c.query;
  }

  // A reaction counts where its message is, not where the row was filed.
  const Json bo_chat = get(server, chat(bo_chat_) + "/reactions")["reactions"];
  // The chat does hold a row, the one from case 13, but its target is in Ann's chat and is counted
  // there.
  EXPECT_EQ(bo_chat["reaction_count"], 0);
  // In the group, a reaction to your own message is given but not received.
  const Json group = get(server, chat(group_) + "/reactions")["reactions"];
  EXPECT_EQ(group["reaction_count"], 4);
  EXPECT_EQ(group["unsent"], Json::parse(R"({"by_you": 0, "by_them": 1})"));
  std::map<std::string, std::pair<int64_t, int64_t>> given_received;
  for (const Json& sender : group["senders"]) {
    // Asking for the address as a string needs one to be present, which holds here because every
    // sender in the group other than you has a handle.
    const std::string who = sender["is_from_me"] ? "you" : sender["address"].get<std::string>();
    given_received[who] = {sender["given"]["count"].get<int64_t>(), sender["received"]["count"].get<int64_t>()};
  }
  EXPECT_EQ(given_received, (std::map<std::string, std::pair<int64_t, int64_t>>{
                                {ANN, {2, 2}}, {BO, {1, 1}}, {"you", {1, 0}}}));

  // The archive holds both chats; a person's is their chat's.
  const Json archive_record = get(server, "/api/reactions")["reactions"];
  // 12 from Ann's chat and 4 from the group. The unsent ones add up likewise: one by you, and one
  // by them in each of the two chats.
  EXPECT_EQ(archive_record["reaction_count"], 16);
  EXPECT_EQ(archive_record["unsent"], Json::parse(R"({"by_you": 1, "by_them": 2})"));
  EXPECT_EQ(get(server, "/api/people/" + std::to_string(ann_chat_) + "/reactions"),
            get(server, chat(ann_chat_) + "/reactions"));
}

TEST_F(ReactionsRoutesTest, ASecondAnswerComesFromTheCacheWithItsTextsReadAgain) {
  const auto fixture = build(Variant::indexed);
  Archive archive(fixture->path());
  TestServer server(archive);
  const Json first = get(server, "/api/reactions");
  // Taken after the first answer, so the difference below is the cost of the second request alone.
  const int64_t opened = archive.connections_opened();
  const Json second = get(server, "/api/reactions");
  EXPECT_EQ(second, first);
  // One reader for the ten texts: no pass again.
  EXPECT_EQ(archive.connections_opened(), opened + 1);
}

TEST_F(ReactionsRoutesTest, ProblemsOfTheReactionRoutes) {
  const auto fixture = build(Variant::indexed);
  Archive archive(fixture->path());
  TestServer server(archive);
  auto client = server.client();
  // A group is a valid conversation but not a person, so its id is well formed and yet not found
  // under people.
  const struct {
    std::string target;
    int status;
    const char* code;
  } cases[] = {
      {"/api/conversations/999/reactions", 404, "conversation_not_found"},
      {"/api/conversations/abc/reactions", 400, "invalid_conversation_id"},
      {chat(ann_chat_) + "/reactions?start_date=2024-13-01", 400, "invalid_date"},
      {chat(ann_chat_) + "/reactions?direction=up", 400, "invalid_direction"},
      {"/api/people/" + std::to_string(group_) + "/reactions", 404, "person_not_found"},
      {"/api/reactions?end_date=nope", 400, "invalid_date"},
  };
  for (const auto& c : cases) {
    const auto result = client.Get(c.target);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, c.status) << c.target;
    EXPECT_EQ(Json::parse(result->body)["error"]["code"], c.code) << c.target;
  }
}

// A full page whose messages each draw one reaction, the parts spread over
// four prefixes: 250 guids by 4 prefixes is more keys than one statement binds,
// and the oldest message's key is the very last one sought.
TEST(ReactionsFullPageTest, EveryMessageOfALargePageFindsItsReaction) {
  const ScopedTimeZone utc("UTC");
  MessagesFixture f;
  const int64_t ann = f.add_handle(ANN);
  const int64_t chat = f.add_chat();
  f.join_handle(chat, ann);
  f.execute("CREATE INDEX by_target ON message(associated_message_guid)");
  constexpr int MESSAGES = 250;
  const char* const prefixes[] = {"p:2/", "bp:", "p:0/", "p:1/"};  // the oldest takes the last prefix sought
  const char* const kinds[] = {"loved", "liked", "disliked", "laughed", "emphasized", "questioned"};
  std::map<int64_t, std::string> want;
  // The prefix follows the index by fours and the kind by sixes, so neighbouring messages differ
  // in both. Each reaction is dated one nanosecond after its target and well before the next
  // message, a minute later.
  for (int index = 0; index < MESSAGES; ++index) {
    const int64_t date = cocoa_ns_utc(2024, 1, 1) + int64_t{index} * 60'000'000'000;
    const std::string guid = "M-" + std::to_string(index);
    const int64_t id = f.add_chat_message(chat, {.text = "message", .date = date, .handle_id = ann, .guid = guid});
    f.add_chat_message(chat, {.text = "reaction", .date = date + 1, .is_from_me = 1,
                              .associated_message_type = 2000 + index % 6,
                              .associated_message_guid = prefixes[index % 4] + guid});
    // Stored under the message's id, so that the check does not depend on the order in which the
    // page lists them.
    want[id] = kinds[index % 6];
  }
  f.finish();
  Archive archive(f.path());
  TestServer server(archive);
  const auto result =
      server.client().Get("/api/conversations/" + std::to_string(chat) + "/messages?page_size=250&include=reactions");
  ASSERT_TRUE(result && result->status == 200);
  const Json page = Json::parse(result->body)["messages"]["messages"];
  // Must hold before the loop, which would otherwise check fewer messages and still pass.
  ASSERT_EQ(page.size(), static_cast<size_t>(MESSAGES));
  for (const Json& message : page) {
    const int64_t id = message["message_id"].get<int64_t>();
    ASSERT_EQ(message["reactions"].size(), 1u) << "message " << id;
    EXPECT_EQ(message["reactions"][0]["kind"], want[id]) << "message " << id;
  }
}

TEST(ReactionsMinimalSchemaTest, NothingToReadIsNothingShown) {
  const ScopedTimeZone utc("UTC");
  // The smaller schema has to give an ordinary answer, not an error, even though all three extra
  // fields are asked for.
  MessagesFixture fixture(Schema::minimal);
  const int64_t handle = fixture.add_handle("+15550102030");
  const int64_t chat = fixture.add_chat();
  fixture.join_handle(chat, handle);
  fixture.add_chat_message(chat, {.text = "hello", .date = cocoa_ns_utc(2020, 1, 1), .handle_id = handle});
  fixture.finish();
  Archive archive(fixture.path());
  TestServer server(archive);
  auto client = server.client();
  const auto page = client.Get("/api/conversations/" + std::to_string(chat) + "/messages?include=reactions,replies,edits");
  const auto reactions = client.Get("/api/reactions");
  ASSERT_TRUE(page && reactions);
  ASSERT_EQ(page->status, 200) << page->body;
  const Json message = Json::parse(page->body)["messages"]["messages"][0];
  // The fields asked for are still there with their empty values: no reactions, no quoted message,
  // not edited.
  EXPECT_EQ(message["reactions"], Json::array());
  EXPECT_EQ(message["reply_to"], nullptr);
  EXPECT_EQ(message["edited"], false);
  ASSERT_EQ(reactions->status, 200) << reactions->body;
  EXPECT_EQ(Json::parse(reactions->body)["reactions"]["reaction_count"], 0);
}

}  // namespace
}  // namespace threadmere
