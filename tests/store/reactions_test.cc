/*
 * Checks the three steps that turn stored reaction rows into the reactions a message shows. A type
 * number is read as a kind and a removal flag, an associated text is split into part and guid, and
 * standing_reactions plays the events in order to find which ones remain. The sequence tests build
 * their events through event(), which itself relies on read_reaction_type, so a fault in reading
 * types shows up there as well.
 */
#include "store/reactions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace threadmere {
namespace {

TEST(ReactionsTest, TypesNameAKindAndWhetherTheyRemoveIt) {
  // The last digit picks the kind in both ranges: 2006 places an emoji and 3006 removes one. 1000
  // reads the same as 2007. The numbers right beside each range, such as 1999, 2008, 2999 and
  // 3008, must give nothing, and so must the negative of a good one.
  const struct {
    int64_t type;
    std::optional<ReactionType> want;
  } cases[] = {
      {2000, ReactionType{ReactionKind::loved, false}},      {2003, ReactionType{ReactionKind::laughed, false}},
      {2005, ReactionType{ReactionKind::questioned, false}}, {2006, ReactionType{ReactionKind::emoji, false}},
      {2007, ReactionType{ReactionKind::sticker, false}},    {3000, ReactionType{ReactionKind::loved, true}},
      {3006, ReactionType{ReactionKind::emoji, true}},       {3007, ReactionType{ReactionKind::sticker, true}},
      {1000, ReactionType{ReactionKind::sticker, false}},    {0, std::nullopt},
      {1, std::nullopt},                                     {999, std::nullopt},
      {1001, std::nullopt},                                  {1999, std::nullopt},
      {2008, std::nullopt},                                  {2999, std::nullopt},
      {3008, std::nullopt},                                  {-2000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_reaction_type(c.type), c.want) << c.type;
}

TEST(ReactionsTest, TargetsNameAPartAndAGuid) {
  // The part keeps its closing slash or colon, so part and guid joined give the text back: "p:0/"
  // and "AB-CD". An empty guid, a missing slash after p: and a capital P are refused.
  const struct {
    const char* text;
    std::optional<ReactionTarget> want;
  } cases[] = {
      {"p:0/AB-CD", ReactionTarget{"p:0/", "AB-CD"}},
      {"p:12/AB-CD", ReactionTarget{"p:12/", "AB-CD"}},
      {"bp:AB-CD", ReactionTarget{"bp:", "AB-CD"}},
      {"p:0/a/b", ReactionTarget{"p:0/", "a/b"}},  // the part ends at the first slash
      {"", std::nullopt},
      {"AB-CD", std::nullopt},
      {"p:", std::nullopt},
      {"p:0/", std::nullopt},
      {"p:0AB-CD", std::nullopt},
      {"bp:", std::nullopt},
      {"P:0/AB-CD", std::nullopt},
      {"x:0/AB-CD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_reaction_target(c.text), c.want) << c.text;
}

constexpr Reactor YOU{true, 0};
constexpr Reactor ANN{false, 1};
constexpr Reactor BO{false, 2};
// Differs from YOU only in the flag, as both have 0 for the number. Comparing numbers alone would
// merge the two.
constexpr Reactor UNKNOWN{false, 0};

// id, date, reactor, type (2000s place, 3000s remove, 1000 a sticker), part.
ReactionEvent event(int64_t id, int64_t date, Reactor reactor, int64_t type, std::string part = "p:0/",
                    std::optional<std::string> emoji = std::nullopt) {
  // The type is dereferenced without a check, so callers must pass a number that
  // read_reaction_type knows.
  return {.reaction_id = id, .order_date = date, .part = std::move(part), .reactor = reactor,
          .type = *read_reaction_type(type), .emoji = std::move(emoji)};
}

TEST(ReactionsTest, WhatStandsAfterASequence) {
  // At most one reaction stands for each pair of reactor and part. A placement replaces the one
  // there whatever its kind, while a removal works only if its kind matches what stands now. In
  // "removing a replaced one", 2001 takes the place of 2000, so the later 3000 finds another kind
  // and id 2 stays. The emoji itself does not count for a match. In "undated rows come first",
  // date 0 puts id 2 ahead of id 1, which then replaces it.
  const struct {
    const char* name;
    std::vector<ReactionEvent> events;
    std::vector<int64_t> standing;  // ids, oldest first
  } cases[] = {
      {"one placed", {event(1, 10, YOU, 2000)}, {1}},
      {"a later one replaces the sender's", {event(1, 10, ANN, 2001), event(2, 20, ANN, 2003)}, {2}},
      {"the same kind again replaces too", {event(1, 10, ANN, 2001), event(2, 20, ANN, 2001)}, {2}},
      {"a removal takes it away", {event(1, 10, YOU, 2000), event(2, 20, YOU, 3000)}, {}},
      {"removing what was never placed", {event(1, 10, ANN, 3003)}, {}},
      {"removing another kind leaves it", {event(1, 10, ANN, 2001), event(2, 20, ANN, 3000)}, {1}},
      {"removing a replaced one leaves the new one",
       {event(1, 10, ANN, 2000), event(2, 20, ANN, 2001), event(3, 30, ANN, 3000)},
       {2}},
      {"placed again after a removal", {event(1, 10, YOU, 2004), event(2, 20, YOU, 3004), event(3, 30, YOU, 2005)}, {3}},
      {"each sender keeps their own, oldest first", {event(1, 20, ANN, 2003), event(2, 10, YOU, 2000)}, {2, 1}},
      {"another sender's removal takes nothing", {event(1, 10, ANN, 2000), event(2, 20, BO, 3000)}, {1}},
      {"one per part", {event(1, 10, ANN, 2000, "p:0/"), event(2, 20, ANN, 2001, "p:1/")}, {1, 2}},
      {"a removal on another part takes nothing", {event(1, 10, ANN, 2000, "p:0/"), event(2, 20, ANN, 3000, "p:1/")}, {1}},
      {"bp is a part of its own", {event(1, 10, ANN, 2000, "bp:"), event(2, 20, ANN, 2001, "p:0/")}, {1, 2}},
      {"you and an unknown sender are two", {event(1, 10, YOU, 2000), event(2, 20, UNKNOWN, 2000)}, {1, 2}},
      {"an emoji removal takes any emoji away",
       {event(1, 10, ANN, 2006, "p:0/", "\U0001F525"), event(2, 20, ANN, 3006, "p:0/", "\U0001F389")},
       {}},
      {"a sticker replaces an emoji", {event(1, 10, YOU, 2006, "p:0/", "\U0001F389"), event(2, 20, YOU, 1000)}, {2}},
      {"a sticker removal takes a placed sticker", {event(1, 10, BO, 1000), event(2, 20, BO, 3007)}, {}},
      // Order is by date, then ROWID, whatever order the rows come in.
      {"a removal dated after its reaction, read first", {event(2, 20, YOU, 3000), event(1, 10, YOU, 2000)}, {}},
      {"a reaction dated after a removal stands", {event(1, 10, YOU, 3000), event(2, 20, YOU, 2000)}, {2}},
      {"equal dates go by ROWID", {event(2, 10, ANN, 3000), event(1, 10, ANN, 2000)}, {}},
      {"undated rows come first", {event(1, 10, ANN, 2001), event(2, 0, ANN, 2000)}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> ids;
    // Ids are compared in sequence, so the order of the result is checked together with its
    // members.
    for (const ReactionEvent& standing : standing_reactions(c.events)) ids.push_back(standing.reaction_id);
    EXPECT_EQ(ids, c.standing) << c.name;
  }
}

TEST(ReactionsTest, AStandingReactionKeepsItsEmoji) {
  const std::vector<ReactionEvent> standing =
      standing_reactions(std::vector{event(1, 10, ANN, 2006, "p:0/", "\U0001F389")});
  // Stops the test here, since the next lines index the first element.
  ASSERT_EQ(standing.size(), 1u);
  EXPECT_EQ(standing[0].emoji, "\U0001F389");
  EXPECT_EQ(reaction_kind_name(standing[0].type.kind), "emoji");
}

}  // namespace
}  // namespace threadmere
