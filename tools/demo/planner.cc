/*
 * Builds the whole plan of an archive, its chats, handles and message records, from the options
 * and a seed. Planner creates the chats, weighs and sorts them, then fills them with exchanges of
 * messages until the wanted count is reached, and sorts the records by date. Reviser then walks
 * each chat in date order and changes reactions, replies and flags in place. Records point at each
 * other by serial, which is fixed at creation, while chats are named by their index after sorting.
 * Each class draws from one random stream, so an added or dropped draw changes what follows it in
 * that stream.
 */
#include "demo/planner.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "demo/random.h"
#include "demo/roster.h"
#include "demo/text.h"

namespace threadmere::demo {
namespace {

// Days from 1 January 1970 to 1 January 2001: 31 years of 365 days and 8 leap days.
inline constexpr int64_t UNIX_DAYS_AT_COCOA_EPOCH = 11'323;

struct MonthDay {
  int month, day;
};

// Day 0 is 1 January 2001, and the shifted day must not be negative, as the divisions round toward
// zero.
MonthDay month_day_of(int64_t cocoa_day) {
  // Civil-from-days on the proleptic Gregorian calendar (H. Hinnant's method).
  const int64_t shifted = cocoa_day + UNIX_DAYS_AT_COCOA_EPOCH + 719'468;
  // Years are counted from 1 March here, which puts the leap day last. Day 0 shifts to 730,791,
  // which is era 5 and day 306 of it; that gives month index 10, and so month 1, day 1.
  const int64_t era = shifted / 146'097;
  const int64_t day_of_era = shifted - era * 146'097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  return {month, day};
}

// Relative activity by local hour: quiet nights, a lunch bump, busy evenings.
inline constexpr uint32_t HOUR_WEIGHTS[24] = {
    22, 11, 5, 3, 2, 3, 9, 22, 32, 36, 37, 41, 52, 47, 41, 41, 47, 57, 68, 78, 88, 90, 74, 48,
};
// Work chats keep office hours.
inline constexpr uint32_t WORK_HOUR_WEIGHTS[24] = {
    1, 0, 0, 0, 0, 1, 3, 10, 40, 70, 75, 70, 45, 60, 70, 68, 60, 40, 18, 10, 8, 6, 4, 2,
};
// Monday first; Friday and the weekend are busier.
inline constexpr uint32_t WEEKDAY_WEIGHTS[7] = {90, 90, 95, 100, 115, 125, 105};
inline constexpr uint32_t WORK_WEEKDAY_WEIGHTS[7] = {110, 115, 115, 110, 95, 25, 20};

// Seconds between two messages of one exchange.
inline constexpr Weighted<Range> REPLY_GAPS[] = {
    {20, {1, 8}}, {30, {8, 30}}, {22, {30, 90}}, {15, {90, 300}}, {10, {300, 1200}}, {3, {1200, 3600}},
};
// Messages in one exchange: many short ones, a long tail of chatty evenings.
inline constexpr Weighted<Range> EXCHANGE_SIZES[] = {
    {15, {1, 1}}, {20, {2, 3}}, {30, {4, 8}}, {25, {9, 20}}, {10, {21, 60}},
};

class Planner {
 public:
  Planner(const PlanOptions& options, ArchivePlan& plan) : options_(options), plan_(plan), rng_(mix64(options.seed)) {}

  // The order matters. weigh_chats derives group ids from plan_.seed and sets the first days that
  // order_chats sorts by, add_groups needs the number of persons, and messages store chat indexes,
  // so they come after the sorting.
  void run() {
    plan_.seed = options_.seed;
    plan_.utc_offset_seconds = options_.utc_offset_hours * 3600;
    // 100,000 messages give 400 chats: 80 groups, 16 short codes and 304 with persons. The minimum
    // of 6 chats gives one group, no short code and 5 with persons.
    const uint64_t chat_count = options_.chats.value_or(std::clamp<uint64_t>(options_.messages / 250, 6, 600));
    const uint64_t groups = chat_count >= 3 ? std::max<uint64_t>(1, chat_count / 5) : 0;
    const uint64_t short_codes = chat_count >= 8 ? std::max<uint64_t>(1, chat_count / 25) : 0;
    const uint32_t persons = add_person_chats(chat_count - groups - short_codes);
    add_short_codes(short_codes);
    add_groups(groups, persons);
    weigh_chats();
    order_chats();
    make_messages();
  }

 private:
  // Adds people until their chats fill person_chats; returns how many people.
  uint32_t add_person_chats(uint64_t person_chats) {
    // The loop counts chats but the result counts people, and the two differ when one person fills
    // several chats. add_groups numbers its newcomers from the result.
    uint32_t person_index = 0;
    while (plan_.chats.size() < person_chats) {
      // With room for it, the first chats cover one language each.
      const size_t position = plan_.chats.size();
      Language language = Language::English;
      if (person_chats >= 24 && position < std::size(FOREIGN_LANGUAGES)) {
        language = FOREIGN_LANGUAGES[position];
      } else if (rng_.per_mille(80)) {
        language = rng_.pick(std::span<const Language>(FOREIGN_LANGUAGES));
      }
      roster_.add_person(person_index, static_cast<uint32_t>(person_chats - position), language);
      ++person_index;
    }
    return person_index;
  }

  void add_short_codes(uint64_t short_codes) {
    std::set<uint64_t> codes;
    for (uint64_t index = 0; index < short_codes; ++index) {
      // The first code lies below the drawn range, so no later one can equal it. Zero means not
      // drawn yet; a code already taken is drawn again.
      uint64_t code = index == 0 ? 12'345 : 0;
      while (code == 0 || codes.count(code) != 0) code = static_cast<uint64_t>(rng_.between(20'000, 899'999));
      codes.insert(code);
      std::string id;
      append_number(id, code);
      ChatPlan& chat = roster_.add_chat(ChatKind::ShortCode, SMS);
      chat.participants.push_back(roster_.intern_handle(id, SMS, "us"));
      chat.tone = ToneProfile::Work;
    }
  }

  // Groups draw their members mostly from the known_persons who have a chat
  // of their own; the others are new people, numbered on from there.
  void add_groups(uint64_t groups, uint32_t known_persons) {
    uint32_t person_index = known_persons;
    for (uint64_t index = 0; index < groups; ++index) {
      // Group texts with Android phones run over SMS/MMS.
      const std::string_view service = index == 1 || rng_.per_mille(100) ? SMS : IMESSAGE;
      ChatPlan& chat = roster_.add_chat(ChatKind::Group, service);
      chat.tone = random_tone(rng_);
      chat.language = rng_.per_mille(850) ? Language::English : rng_.pick(std::span<const Language>(FOREIGN_LANGUAGES));
      // The last group has lost all members but one: a group of two people.
      const uint64_t members = index + 1 == groups && groups >= 3 ? 1 : static_cast<uint64_t>(rng_.between(2, 8));
      std::set<uint32_t> chosen;
      while (chosen.size() < members) {
        // Mostly friends with their own chat, sometimes someone known only here.
        const uint32_t member = rng_.per_mille(700) && known_persons > 0
                                    ? static_cast<uint32_t>(rng_.below(known_persons))
                                    : person_index++;
        // A member drawn twice is skipped. Newcomers get fresh numbers, so the loop can end even
        // if the group wants more members than there are known persons.
        if (!chosen.insert(member).second) continue;
        chat.participants.push_back(roster_.member_handle(member, service));
      }
      // Of all groups 40% get a name, 51% an empty one and 9% no value at all. The last two both
      // count as unnamed when kinds are picked.
      if (rng_.per_mille(400)) {
        chat.display_name = std::string(rng_.pick(Phrases(GROUP_NAMES)));
      } else if (rng_.per_mille(850)) {
        chat.display_name = std::string();  // Messages stores "" for most unnamed groups
      }
      std::string identifier = "chat";
      append_number(identifier, rng_.below(1'000'000'000'000'000'000ULL), 18);
      chat.chat_identifier = std::move(identifier);
    }
  }

  // Which chats matter: a few carry most of the traffic. Each chat also gets
  // the span of days it was in use.
  void weigh_chats() {
    std::vector<uint64_t> ranks(plan_.chats.size());
    for (size_t index = 0; index < ranks.size(); ++index) ranks[index] = index;
    // A Fisher-Yates shuffle, so that a chat's rank does not depend on when it was created.
    for (size_t index = ranks.size(); index > 1; --index) std::swap(ranks[index - 1], ranks[rng_.below(index)]);
    for (size_t index = 0; index < plan_.chats.size(); ++index) {
      ChatPlan& chat = plan_.chats[index];
      // Weight falls with rank: rank 0 gets 1,000,000,000, rank 1 half of that and rank 9 a tenth.
      chat.weight = 1'000'000'000 / (ranks[index] + 1);
      if (chat.kind == ChatKind::ShortCode) chat.weight /= 3;
      // Just the later chat of a pair is cut, since the earlier one has a twin with a higher
      // index.
      if (chat.twin != NO_INDEX && chat.twin < index) chat.weight /= 4;
      // A weight of 0 would make the chat impossible to draw in make_messages.
      chat.weight = std::max<uint64_t>(chat.weight, 1);
      if (rng_.per_mille(450)) chat.first_day = FIRST_DAY + rng_.between(0, ARCHIVE_DAYS - 60);
      // More than 90 days must remain, or the range from 60 days after the start to 30 before the
      // end would be empty.
      if (rng_.per_mille(180) && LAST_DAY - chat.first_day > 90) {
        chat.last_day = rng_.between(chat.first_day + 60, LAST_DAY - 30);
      }
      chat.archived = rng_.per_mille(30);
      chat.group_id = std::string(make_guid(plan_.seed ^ CHAT_GUID_SALT, index).view());
    }
  }

  // Chats get their ROWIDs in the order they began, as on a real device.
  void order_chats() {
    std::vector<uint32_t> order(plan_.chats.size());
    for (uint32_t index = 0; index < order.size(); ++index) order[index] = index;
    // The sort is stable so that chats with the same first day keep their order of creation;
    // std::sort would leave that order open.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t left, uint32_t right) {
      return plan_.chats[left].first_day < plan_.chats[right].first_day;
    });
    // Maps old indexes to new ones. If the order is 2, 0, 1, chat 2 moves to place 0 and new_index
    // becomes 1, 2, 0. The table must be complete before the twins are translated, as a twin may
    // sort later.
    std::vector<uint32_t> new_index(order.size());
    std::vector<ChatPlan> sorted;
    sorted.reserve(order.size());
    for (uint32_t position = 0; position < order.size(); ++position) {
      new_index[order[position]] = position;
      sorted.push_back(std::move(plan_.chats[order[position]]));
    }
    for (auto& chat : sorted) {
      if (chat.twin != NO_INDEX) chat.twin = new_index[chat.twin];
      if (chat.kind == ChatKind::Group) {
        chat.guid = std::string(chat.service) + ";+;" + chat.chat_identifier;
      } else {
        // A chat that is not a group is identified by its one handle, so it needs a participant.
        // Groups got their identifier in add_groups.
        chat.chat_identifier = plan_.handles[chat.participants.front()].id;
        chat.guid = std::string(chat.service) + ";-;" + chat.chat_identifier;
      }
    }
    plan_.chats = std::move(sorted);
  }

  // Rejection sampling: a day is drawn evenly from the chat's span and kept with a chance in
  // proportion to its weight. A Monday halfway through the archive weighs 90 * 1000, so outside
  // the holidays it is kept in about 28% of draws.
  int64_t pick_day(const ChatPlan& chat) {
    const bool work = chat.tone == ToneProfile::Work;
    // The largest weekday weight, the growth limit and the holiday factor. It must not be less
    // than a weight the loop can reach, or the busiest days would be cut down to the same chance.
    constexpr uint64_t MAX_WEIGHT = 125 * 1300 * 2;
    for (;;) {
      const int64_t day = rng_.between(chat.first_day, chat.last_day);
      // Day 0 was a Monday, so the remainder indexes the tables directly.
      uint64_t weight = (work ? WORK_WEEKDAY_WEIGHTS : WEEKDAY_WEIGHTS)[day % 7];
      // Use grows over the years.
      weight *= static_cast<uint64_t>(700 + 600 * (day - FIRST_DAY) / ARCHIVE_DAYS);
      const MonthDay date = month_day_of(day);
      if ((date.month == 12 && date.day >= 24) || (date.month == 1 && date.day == 1)) weight *= 2;
      if (rng_.below(MAX_WEIGHT) < weight) return day;
    }
  }

  uint32_t pick_hour(const ChatPlan& chat) {
    const auto& weights = chat.tone == ToneProfile::Work ? WORK_HOUR_WEIGHTS : HOUR_WEIGHTS;
    uint64_t total = 0;
    for (const uint32_t weight : weights) total += weight;
    uint64_t draw = rng_.below(total);
    for (uint32_t hour = 0; hour < 24; ++hour) {
      // Walks through the weights until the draw falls inside one: 25 passes the 22 of hour 0,
      // leaves 3 and lands in hour 1. As the draw is below the total, the return after the loop is
      // not reached.
      if (draw < weights[hour]) return hour;
      draw -= weights[hour];
    }
    return 20;
  }

  // Tone weights per mille (positive, negative); the rest is neutral.
  std::pair<uint32_t, uint32_t> exchange_mood(const ChatPlan& chat) {
    struct Mood {
      uint32_t happy, tense, positive, negative;
    };
    static constexpr Mood MOODS[] = {
        {250, 50, 420, 100},   // Warm
        {150, 100, 300, 200},  // Mixed
        {100, 300, 200, 350},  // Rocky
        {100, 80, 180, 120},   // Work
    };
    // The rows are indexed by the value of ToneProfile and must follow its order. In the first row
    // 25% of exchanges turn happy and 5% tense; the rest use the row's own 420 and 100.
    const Mood& mood = MOODS[static_cast<size_t>(chat.tone)];
    const uint64_t draw = rng_.below(1000);
    if (draw < mood.happy) return {650, 50};
    if (draw < mood.happy + mood.tense) return {100, 600};
    return {mood.positive, mood.negative};
  }

  // One draw is compared with rising limits, so the order of the tests sets the shares. Where a
  // reaction is possible, a chat that is not a group gets 7.2% reactions, 3.5% attachments, 1.5%
  // captions, 0.4% audio and the rest text. Without a target the reactions' share falls to
  // attachments.
  Kind pick_kind(const ChatPlan& chat, bool can_react) {
    const uint64_t draw = rng_.below(10'000);
    if (chat.kind == ChatKind::Group && draw < 120) {
      static constexpr Weighted<Kind> SYSTEM[] = {
          {40, Kind::Rename},
          {25, Kind::MemberAdded},
          {20, Kind::MemberRemoved},
          {15, Kind::MemberLeft},
      };
      const Kind kind = pick_weighted(rng_, std::span<const Weighted<Kind>>(SYSTEM));
      // Only named groups were ever renamed; their last rename gave the name.
      const bool named = chat.display_name && !chat.display_name->empty();
      return kind == Kind::Rename && !named ? Kind::MemberAdded : kind;
    }
    if (can_react && draw < 720) return Kind::Reaction;
    if (draw < 1070) return Kind::Attachment;
    if (draw < 1220) return Kind::Caption;
    if (draw < 1260) return Kind::Audio;
    return Kind::Text;
  }

  // Adds one exchange, stopping early at the wanted count or the end of the archive. Its first
  // message falls within the last day at the latest, so a call made below the wanted count adds at
  // least one record; the loop in make_messages relies on this to finish.
  void add_exchange(uint32_t chat_index, size_t wanted) {
    const ChatPlan& chat = plan_.chats[chat_index];
    const int64_t day = pick_day(chat);
    const int64_t local_seconds = day * SECONDS_PER_DAY + pick_hour(chat) * 3600 + rng_.between(0, 3599);
    int64_t instant = (local_seconds - plan_.utc_offset_seconds) * NANOS_PER_SECOND +
                      static_cast<int64_t>(rng_.below(NANOS_PER_SECOND));
    // Midnight after the last day in local time, expressed in UTC as the dates are. At an offset
    // of +2 hours that is 22:00 UTC on the last day.
    const int64_t archive_end = ((LAST_DAY + 1) * SECONDS_PER_DAY - plan_.utc_offset_seconds) * NANOS_PER_SECOND;

    const bool automated = chat.kind == ChatKind::ShortCode;
    const Range size = automated ? Range{1, rng_.per_mille(900) ? 1 : 2}
                                 : pick_weighted(rng_, std::span<const Weighted<Range>>(EXCHANGE_SIZES));
    const int64_t count = rng_.between(size.low, size.high);
    const auto [positive, negative] = exchange_mood(chat);
    const size_t first = plan_.records.size();
    const uint32_t members = static_cast<uint32_t>(chat.participants.size());
    // 0 stands for the owner and any other value is a handle index plus 1, so handle 0 as a sender
    // is 1.
    uint32_t sender = automated || rng_.per_mille(500) ? chat.participants.front() + 1 : 0;

    for (int64_t position = 0; position < count && plan_.records.size() < wanted; ++position) {
      if (position > 0) {
        if (automated) {
          sender = rng_.per_mille(850) ? chat.participants.front() + 1 : 0;
        } else if (chat.kind == ChatKind::Group) {
          // In 60% of cases the next sender is drawn anew, 30% of them the owner; the draw may
          // give the same member again.
          if (rng_.per_mille(600)) {
            sender = rng_.per_mille(300) ? 0 : chat.participants[rng_.below(members)] + 1;
          }
        } else if (rng_.per_mille(600)) {
          sender = sender == 0 ? chat.participants.front() + 1 : 0;
        }
        const Range gap = pick_weighted(rng_, std::span<const Weighted<Range>>(REPLY_GAPS));
        instant +=
            rng_.between(gap.low, gap.high) * NANOS_PER_SECOND + static_cast<int64_t>(rng_.below(NANOS_PER_SECOND));
      }
      if (instant >= archive_end) break;

      MessageRecord record{};
      record.date_ns = instant;
      record.text_seed = rng_.next();
      record.serial = static_cast<uint32_t>(plan_.records.size());
      record.target_serial = NO_INDEX;
      record.chat = chat_index;
      record.sender = sender;
      const uint64_t tone_draw = rng_.below(1000);
      record.tone = tone_draw < positive              ? Tone::Positive
                    : tone_draw < positive + negative ? Tone::Negative
                                                      : Tone::Neutral;
      // A reaction answers one of the last few messages of the exchange.
      uint32_t target = NO_INDEX;
      if (plan_.records.size() > first) {
        // With three messages so far, back is 1 to 3; from six on it is 1 to 6. If the one drawn
        // cannot be quoted there is no second try, and the new message cannot be a reaction or
        // reply.
        const size_t back = 1 + rng_.below(std::min<size_t>(6, plan_.records.size() - first));
        const MessageRecord& candidate = plan_.records[plan_.records.size() - back];
        if (quotable(candidate.kind)) target = candidate.serial;
      }
      record.kind = automated ? Kind::Text : pick_kind(chat, target != NO_INDEX);
      if (record.kind == Kind::Reaction) {
        record.target_serial = target;
        record.reaction = static_cast<uint8_t>(pick_weighted(rng_, std::span<const Weighted<int>>(REACTIONS)));
        if (rng_.per_mille(80)) record.reaction += 10;
      } else if (record.kind == Kind::Text && target != NO_INDEX && rng_.per_mille(20)) {
        record.target_serial = target;  // an inline reply
      }
      plan_.records.push_back(record);
    }
  }

  // Kinds 0 to 5 only. Emoji and sticker reactions come from Reviser.
  static constexpr Weighted<int> REACTIONS[] = {{30, 0}, {25, 1}, {5, 2}, {25, 3}, {10, 4}, {5, 5}};

  // Marks `count` records that satisfy `eligible` with `flag`.
  template <typename Eligible>
  void mark(uint64_t count, uint8_t flag, Eligible eligible) {
    auto& records = plan_.records;
    // Records that already carry a flag are passed over, so the flags set here do not combine. The
    // limit of 1000 attempts per wanted mark ends the search when few records qualify; fewer may
    // then be marked.
    for (uint64_t marked = 0, attempts = 0; marked < count && attempts < count * 1000; ++attempts) {
      MessageRecord& record = records[rng_.below(records.size())];
      if (record.flags != 0 || !eligible(record)) continue;
      record.flags |= flag;
      ++marked;
    }
  }

  void make_messages() {
    // A few messages were deleted on the device: they leave ROWID gaps and
    // rows in deleted_messages, and are generated beyond the requested count.
    const uint64_t deleted = options_.messages / 1000;
    // 50,000 messages asked for give 50 deleted ones and 50,050 records.
    const size_t wanted = options_.messages + deleted;
    plan_.records.reserve(wanted);

    std::vector<uint64_t> cumulative;
    uint64_t total_weight = 0;
    for (const auto& chat : plan_.chats) cumulative.push_back(total_weight += chat.weight);
    while (plan_.records.size() < wanted) {
      const uint64_t draw = rng_.below(total_weight);
      // Finds the first running total above the draw. Weights 5, 3 and 2 give totals 5, 8 and 10,
      // so draws 0 to 4 pick chat 0 and draw 5 picks chat 1.
      const auto chat = std::upper_bound(cumulative.begin(), cumulative.end(), draw) - cumulative.begin();
      add_exchange(static_cast<uint32_t>(chat), wanted);
    }

    std::vector<bool> referenced(plan_.records.size());
    for (const auto& record : plan_.records) {
      if (record.target_serial != NO_INDEX) referenced[record.target_serial] = true;
    }
    // Texts that neither answer a message nor are answered, so flagging one does not affect a
    // reaction or reply made so far.
    auto plain_text = [&](const MessageRecord& record) {
      return record.kind == Kind::Text && record.target_serial == NO_INDEX && !referenced[record.serial];
    };
    mark(deleted, FLAG_DELETED, plain_text);
    if (options_.messages >= 10) {
      // 100,000 messages give 25 with a null date and 25 with a zero one. date_ns is left as it
      // is, so these records still sort among their neighbours.
      const uint64_t undated = std::max<uint64_t>(1, options_.messages / 4000);
      mark(undated, FLAG_DATE_NULL, plain_text);
      mark(undated, FLAG_DATE_ZERO, plain_text);
    }
    if (plan_.chats.size() >= 2 && options_.messages >= 10) {
      mark(std::max<uint64_t>(1, options_.messages / 2000), FLAG_SECOND_CHAT, plain_text);
    }

    // Serials break ties, so records with equal dates have one definite order.
    std::sort(plan_.records.begin(), plan_.records.end(), [](const MessageRecord& left, const MessageRecord& right) {
      return left.date_ns != right.date_ns ? left.date_ns < right.date_ns : left.serial < right.serial;
    });
    // Until the sort a record's serial was its index. This table restores the way from serial to
    // index, which targets need from here on.
    plan_.index_of_serial.resize(plan_.records.size());
    for (uint32_t index = 0; index < plan_.records.size(); ++index) {
      plan_.index_of_serial[plan_.records[index].serial] = index;
    }
  }

  const PlanOptions& options_;
  ArchivePlan& plan_;
  Rng rng_;
  // Declared last because it is handed plan_ and rng_, and members are initialised in the order
  // they are declared.
  Roster roster_{plan_, rng_};
};


// What people did after the exchanges, drawn from a stream of its own: a
// reaction to one's own message goes to someone else's close before it;
// some reactions become emoji or sticker reactions, replace the sender's
// earlier one, or go to a message of another year; in groups, many join
// another member's reaction on the same message; some removals take away
// the sender's earlier reaction (the rest remove what was never there); a
// few replies answer a message since deleted; some texts are edited, and a
// few that nothing points at are unsent.
class Reviser {
 public:
  // With a separate stream, changing the draws here leaves what Planner drew as it was.
  explicit Reviser(ArchivePlan& plan) : plan_(plan), records_(plan.records), rng_(mix64(plan.seed ^ REVISION_SALT)) {}

  void run() {
    // Positions are collected from the sorted records, so each list is in date order and a step
    // back in it is an earlier message. Earlier messages are already revised when a later one
    // looks at them.
    std::vector<std::vector<uint32_t>> by_chat(plan_.chats.size());
    for (uint32_t position = 0; position < records_.size(); ++position) {
      by_chat[records_[position].chat].push_back(position);
    }
    for (const std::vector<uint32_t>& chat : by_chat) {
      for (size_t index = 0; index < chat.size(); ++index) revise(chat, index);
    }
    mark_edits_and_unsent();
  }

 private:
  // Counts messages of the chat of every kind, not just those that could match.
  static constexpr size_t LOOK_BACK = 40;
  // No calendar year is longer than 366 days, so a message at least this much older lies in an
  // earlier one.
  static constexpr int64_t YEAR_NS = 366 * SECONDS_PER_DAY * NANOS_PER_SECOND;

  // Flagged messages are ruled out, and so are the sender's own.
  bool can_aim_at(const MessageRecord& target, uint32_t sender) const {
    return quotable(target.kind) && target.flags == 0 && target.sender != sender;
  }

  void revise(const std::vector<uint32_t>& chat, size_t index) {
    MessageRecord& record = records_[chat[index]];
    if (record.flags & FLAG_DELETED) return;
    if (record.kind == Kind::Text && record.target_serial != NO_INDEX && rng_.per_mille(30)) {
      // A reply to a message deleted since.
      for (size_t back = 1; back <= std::min(index, LOOK_BACK); ++back) {
        const MessageRecord& earlier = records_[chat[index - back]];
        if (earlier.kind == Kind::Text && (earlier.flags & FLAG_DELETED)) {
          record.target_serial = earlier.serial;
          break;
        }
      }
      return;
    }
    if (record.kind != Kind::Reaction) return;
    // Goes to the nearest suitable message among the 20 before it. If there is none, the reaction
    // stays on the sender's own message.
    if (plan_.record_of_serial(record.target_serial).sender == record.sender) {
      for (size_t back = 1; back <= std::min(index, size_t{20}); ++back) {
        const MessageRecord& earlier = records_[chat[index - back]];
        if (can_aim_at(earlier, record.sender)) {
          record.target_serial = earlier.serial;
          break;
        }
      }
    }
    // One draw decides the outcome. For a placed reaction, 6% become emoji, 3% stickers, 2% placed
    // stickers, 6% replace an earlier one and 2% go to another year; in groups 40% join another
    // member's. The rest stay as planned, as do removals at 600 or above.
    const uint64_t draw = rng_.below(1000);
    if (record.reaction >= REACTION_REMOVED) {
      if (draw < 600) take_back(chat, index, record);
      return;
    }
    if (draw < 60) {
      record.reaction = REACTION_EMOJI;
    } else if (draw < 90) {
      record.reaction = REACTION_STICKER;
    } else if (draw < 110) {
      record.reaction = REACTION_PLACED_STICKER;
    } else if (draw < 170) {
      replace_earlier(chat, index, record);
    } else if (draw < 190) {
      aim_at_another_year(chat, index, record);
    } else if (draw >= 600 && plan_.chats[record.chat].kind == ChatKind::Group) {
      join_others(chat, index, record);
    }
  }

  // In a group a message that draws one reaction often draws more: this one
  // goes to the message another member reacted to a moment ago.
  void join_others(const std::vector<uint32_t>& chat, size_t index, MessageRecord& reaction) {
    for (size_t back = 1; back <= std::min(index, LOOK_BACK); ++back) {
      const MessageRecord& earlier = records_[chat[index - back]];
      if (earlier.kind != Kind::Reaction || earlier.reaction >= REACTION_REMOVED || (earlier.flags & FLAG_DELETED) ||
          earlier.sender == reaction.sender) {
        continue;
      }
      // The nearest reaction that passes the tests above is the one tried. If its target cannot be
      // used, for instance because this sender wrote it, the search ends with the reaction
      // unchanged.
      if (can_aim_at(plan_.record_of_serial(earlier.target_serial), reaction.sender)) {
        reaction.target_serial = earlier.target_serial;
      }
      return;
    }
  }

  // The latest earlier reaction placed by the same sender, if one is close.
  const MessageRecord* earlier_reaction(const std::vector<uint32_t>& chat, size_t index, uint32_t sender) const {
    // The pointer returned leads into records_, and stays valid because Reviser adds and removes
    // no records.
    for (size_t back = 1; back <= std::min(index, LOOK_BACK); ++back) {
      const MessageRecord& earlier = records_[chat[index - back]];
      if (earlier.kind == Kind::Reaction && earlier.sender == sender && earlier.reaction < REACTION_REMOVED &&
          !(earlier.flags & FLAG_DELETED)) {
        return &earlier;
      }
    }
    return nullptr;
  }

  void take_back(const std::vector<uint32_t>& chat, size_t index, MessageRecord& removal) {
    const MessageRecord* placed = earlier_reaction(chat, index, removal.sender);
    // Without a reaction close by, the removal keeps its planned target.
    if (placed == nullptr) return;
    removal.target_serial = placed->target_serial;
    // Removals do not tell the two sticker kinds apart: ContentComposer has wording for taking
    // back a sticker, but handles a placed one before it looks for removals.
    const uint8_t kind = placed->reaction == REACTION_PLACED_STICKER ? REACTION_STICKER : placed->reaction;
    removal.reaction = static_cast<uint8_t>(REACTION_REMOVED + kind);
  }

  // The sender changes their mind: another kind on the message they reacted to before.
  void replace_earlier(const std::vector<uint32_t>& chat, size_t index, MessageRecord& reaction) {
    const MessageRecord* placed = earlier_reaction(chat, index, reaction.sender);
    if (placed == nullptr) return;
    reaction.target_serial = placed->target_serial;
    // The same kind again would change nothing, so the next of the six plain kinds is taken: 2
    // becomes 3 and 5 wraps to 0. Both are below 6 here, since the new reaction still has its
    // planned kind.
    if (reaction.reaction == placed->reaction) reaction.reaction = static_cast<uint8_t>((placed->reaction + 1) % 6);
  }

  void aim_at_another_year(const std::vector<uint32_t>& chat, size_t index, MessageRecord& reaction) {
    const int64_t before = reaction.date_ns - YEAR_NS;
    // The number of messages in this chat that are old enough. The binary search depends on the
    // list being in date order.
    const size_t old = static_cast<size_t>(
        std::partition_point(chat.begin(), chat.begin() + static_cast<std::ptrdiff_t>(index),
                             [&](uint32_t position) { return records_[position].date_ns <= before; }) -
        chat.begin());
    // Gives up after 8 unsuitable draws, or at once when nothing is old enough, and the target
    // stays as it was.
    for (int tries = 0; tries < 8 && old > 0; ++tries) {
      const MessageRecord& candidate = records_[chat[rng_.below(old)]];
      if (can_aim_at(candidate, reaction.sender)) {
        reaction.target_serial = candidate.serial;
        return;
      }
    }
  }

  // Runs after the revisions, which move targets; a table built earlier could miss a message that
  // is now pointed at.
  void mark_edits_and_unsent() {
    std::vector<bool> referenced(records_.size());
    for (const MessageRecord& record : records_) {
      if (record.target_serial != NO_INDEX) referenced[record.target_serial] = true;
    }
    for (MessageRecord& record : records_) {
      if (record.kind != Kind::Text || record.flags != 0 || plan_.chats[record.chat].kind == ChatKind::ShortCode) {
        continue;
      }
      const uint64_t draw = rng_.below(1000);
      // 1.5% are edited, even if something points at them. Draws 15 to 18 unsend a text, but one
      // with a link either way is left unchanged.
      if (draw < 15) {
        record.flags |= FLAG_EDITED;
      } else if (draw < 19 && !referenced[record.serial] && record.target_serial == NO_INDEX) {
        record.flags |= FLAG_UNSENT;
      }
    }
  }

  ArchivePlan& plan_;
  std::vector<MessageRecord>& records_;
  Rng rng_;
};

}  // namespace

ArchivePlan plan_archive(const PlanOptions& options) {
  ArchivePlan plan;
  Planner(options, plan).run();
  // Needs the sorted records and the serial table that Planner leaves. Both objects hold
  // references to plan and are gone before it is returned.
  Reviser(plan).run();
  return plan;
}

}  // namespace threadmere::demo
