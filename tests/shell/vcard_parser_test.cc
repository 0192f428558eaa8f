/*
 * Checks how vCard text becomes contacts. One table is written to disk row by row and read back
 * through a store, with each contact flattened to a single string so that a row compares names,
 * numbers and addresses at once. The other table hands text straight to parse_vcards and compares
 * how many contacts were kept and how many cards were rejected.
 */
#include "shell/contacts/vcard_parser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/contacts/vcard_contact_store.h"
#include "support/messages_fixture.h"

namespace threadmere::contacts {
namespace {

// One line per contact, so a failing row shows what was read.
std::string describe(const StoredContact& contact) {
  // Each number and address gets its own brackets, so two values cannot pass for one, and an empty
  // list shows as nothing after the equals sign.
  std::string line = "given=" + contact.given_name + "|family=" + contact.family_name + "|nick=" + contact.nickname +
                     "|org=" + contact.organization + "|tel=";
  for (const auto& number : contact.phone_numbers) line += "[" + number + "]";
  line += "|email=";
  for (const auto& address : contact.email_addresses) line += "[" + address + "]";
  return line;
}

// Reads the file the way the look-ups do: through the store, in file order.
std::vector<std::string> read_back(const std::filesystem::path& path) {
  // A new store for each call matters: the rows reuse one path, and a store that had read an
  // earlier row could take a file of equal size and time as unchanged.
  VcardContactStore store(path);
  std::vector<std::string> contacts;
  store.enumerate_contacts([&](const StoredContact& contact) { contacts.push_back(describe(contact)); });
  return contacts;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Unfolding removes the line break and exactly one blank or tab, before property names are read:
// TE, a break, a blank and L become TEL, while the second blank before 2030 survives in 555 010
// 2030.
TEST(VcardParserTest, ReadsTrickyCardsFromFiles) {
  // Components are split before escapes are undone, so O\;Brien stays one family name, and Acme\,
  // Inc. keeps its comma while Sales is left out. Of several nicknames the first counts: Bobby,Bob
  // and then Robert gives Bobby. FN stands in when N gives no name and FN does not repeat ORG.
  const struct {
    const char* name;
    // A \x escape in a literal takes in every hex digit that follows it, so the next character
    // must not be one, as with the space after \xFF.
    std::string file;
    // One string per card kept, in file order. A BEGIN:VCARD inside an open card drops the open
    // one, as with Lost, but after an empty AGENT line the inner card is skipped instead and the
    // outer one goes on: Ann gets the later 5550102030 and not the agent's 5550100000.
    std::vector<std::string> want;
  } cases[] = {
      {"exported 3.0 card with groups and parameters",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.0//EN\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
       "ORG:Acme\\, Inc.;Sales;\r\nitem1.TEL;type=CELL;type=VOICE;type=pref:+1 (555) 010-2030\r\n"
       "item1.X-ABLabel:_$!<Mobile>!$_\r\nitem2.EMAIL;type=INTERNET;type=HOME;type=pref:ann@example.com\r\n"
       "TEL;type=WORK:5550109999\r\nEND:VCARD\r\n",
       {"given=Ann|family=Lee|nick=|org=Acme, Inc.|tel=[+1 (555) 010-2030][5550109999]|email=[ann@example.com]"}},
      {"4.0 card with tel URIs, quoted parameters and PREF",
       "BEGIN:VCARD\nVERSION:4.0\nN:Stone;Bo;;;\nNICKNAME:Bobby,Bob\nNICKNAME:Robert\n"
       "TEL;VALUE=uri;TYPE=\"voice,home\";PREF=1:tel:+1-555-010-2030;ext=7\nTEL:TEL:+44 20 7946 0000\n"
       "EMAIL;PREF=1:bo@example.org\nEND:VCARD\n",
       {"given=Bo|family=Stone|nick=Bobby|org=|tel=[+1-555-010-2030][+44 20 7946 0000]|email=[bo@example.org]"}},
      {"folded lines, CRLF and LF, blank and tab, even inside a name",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;An\r\n n;;;\r\nEMAIL:ann@exa\n\tmple.com\nTE\r\n L:555 010\r\n  2030\r\n"
       "END:VCARD\r\n",
       {"given=Ann|family=Lee|nick=|org=|tel=[555 010 2030]|email=[ann@example.com]"}},
      {"quoted-printable UTF-8 with a soft line break, and a 2.1 bare parameter",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=96zt=C3=BCrk;Ay=\r\n=C5=9Fe;;;\r\n"
       "ORG;QUOTED-PRINTABLE:Caf=C3=A9 =3D Bar\r\nTEL;CELL;PREF:5550102030\r\nEND:VCARD\r\n",
       {"given=Ay\u015fe|family=\u00d6zt\u00fcrk|nick=|org=Caf\u00e9 = Bar|tel=[5550102030]|email="}},
      {"other charsets, encoded and raw",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=F6rg\r\n"
       "ORG;CHARSET=ISO-8859-1:Caf\xE9\r\nNICKNAME;CHARSET=Shift_JIS:\x83\x5E\x83\x8D\x83\x45\r\nEND:VCARD\r\n",
       {"given=J\u00f6rg|family=M\u00fcller|nick=\u30bf\u30ed\u30a6|org=Caf\u00e9|tel=|email="}},
      {"escapes in N components",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:O\\;Brien;Mary\\, Jr.;;;\r\nNICKNAME:Back\\\\slash\\nLine\r\nEND:VCARD\r\n",
       {"given=Mary, Jr.|family=O;Brien|nick=Back\\slash\nLine|org=|tel=|email="}},
      {"UTF-8 names, and bytes that are not UTF-8",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:\u7530\u4e2d;\u592a\u90ce;;;\r\nORG:Bad\xFF byte\r\nEND:VCARD\r\n",
       {"given=\u592a\u90ce|family=\u7530\u4e2d|nick=|org=Bad\ufffd byte|tel=|email="}},
      {"several cards, a byte order mark, lower case, bare CR, stray lines",
       "\xEF\xBB\xBFnoise outside any card\r\nEND:VCARD\r\nbegin:vcard\rversion:3.0\rn:Lee;Ann;;;\rend:vcard\r"
       "\r\nBEGIN:VCARD\nN:Stone;Bo;;;\nEND:VCARD\n",
       {"given=Ann|family=Lee|nick=|org=|tel=|email=", "given=Bo|family=Stone|nick=|org=|tel=|email="}},
      {"a card that lost its END is dropped, the next one kept",
       "BEGIN:VCARD\r\nN:Lost;Card;;;\r\nBEGIN:VCARD\r\nN:Stone;Bo;;;\r\nEND:VCARD\r\n",
       {"given=Bo|family=Stone|nick=|org=|tel=|email="}},
      {"blocks closed out of order drop their card",
       "BEGIN:VCARD\r\nN:Lee;Ann;;;\r\nBEGIN:X-BLOCK\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Stone;Bo;;;\r\nEND:VCARD\r\n",
       {"given=Bo|family=Stone|nick=|org=|tel=|email="}},
      {"an unterminated last card is dropped",
       "BEGIN:VCARD\r\nN:Lee;Ann;;;\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Cut;Off;;;\r\nTEL:5550102030\r\n",
       {"given=Ann|family=Lee|nick=|org=|tel=|email="}},
      {"a 2.1 agent's nested card is skipped",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann;;;\r\nAGENT:\r\nBEGIN:VCARD\r\nN:Agent;Smith;;;\r\nTEL:5550100000\r\n"
       "END:VCARD\r\nTEL:5550102030\r\nEND:VCARD\r\n",
       {"given=Ann|family=Lee|nick=|org=|tel=[5550102030]|email="}},
      {"FN names a card without N, but not a company that repeats its ORG",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:;;;;\r\nFN:Acme\r\nORG:Acme;\r\n"
       "END:VCARD\r\nBEGIN:VCARD\r\nN:Lee;Ann;;;\r\nFN:Dr. Ann Lee\r\nEND:VCARD\r\n",
       {"given=Ann Lee|family=|nick=|org=|tel=|email=", "given=|family=|nick=|org=Acme|tel=|email=",
        "given=Ann|family=Lee|nick=|org=|tel=|email="}},
      {"base64 text, and empty numbers and addresses left out",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;ENCODING=b;CHARSET=UTF-8:QW5uIEzDqWU=\r\nTEL:\r\nTEL;VALUE=uri:tel:\r\n"
       "EMAIL: \r\nEND:VCARD\r\n",
       {"given=Ann L\u00e9e|family=|nick=|org=|tel=|email="}},
      {"lines without a colon are skipped", "BEGIN:VCARD\r\nN:Lee;Ann;;;\r\ngarbage\r\nTEL;TYPE=\"cell:5550102030\r\nEND:VCARD\r\n",
       {"given=Ann|family=Lee|nick=|org=|tel=|email="}},
      {"nothing but noise", "hello\r\n\r\n:::\r\n;;;\r\n", {}},
  };
  testing::TemporaryDirectory directory;
  for (const auto& c : cases) {
    const auto path = directory.path() / "contacts.vcf";
    write_file(path, c.file);
    EXPECT_EQ(read_back(path), c.want) << c.name;
  }
}

// A card is rejected once: ending VCARD while X is open drops it, and the late END:X adds nothing.
// An END that closes nothing is ignored, even inside a card. In the row with ENCODING the final =
// is a soft line break that joins BEGIN:VCARD to the N line, so no card opens and both counts are
// 0.
TEST(VcardParserTest, CountsCardsDroppedForTheirStructure) {
  const struct {
    const char* file;
    // A card without any fields still counts as a contact, as the first row shows.
    std::size_t want_contacts;
    std::size_t want_rejected;
  } cases[] = {
      {"BEGIN:VCARD\nEND:VCARD\n", 1, 0},
      {"BEGIN:VCARD\nBEGIN:VCARD\nEND:VCARD\n", 1, 1},
      {"BEGIN:VCARD\nBEGIN:X\nEND:VCARD\nEND:X\n", 0, 1},
      {"BEGIN:VCARD\n", 0, 1},
      {"END:VCARD\nBEGIN:VCARD\nEND:X\nEND:VCARD\n", 1, 0},
      {"N;ENCODING=QUOTED-PRINTABLE:=\nBEGIN:VCARD\nEND:VCARD\n", 0, 0},
      {"", 0, 0},
  };
  // These rows have no names, so the text itself labels a failure.
  for (const auto& c : cases) {
    const VcardContents contents = parse_vcards(c.file);
    EXPECT_EQ(contents.contacts.size(), c.want_contacts) << c.file;
    EXPECT_EQ(contents.rejected_cards, c.want_rejected) << c.file;
  }
}

}  // namespace
}  // namespace threadmere::contacts
