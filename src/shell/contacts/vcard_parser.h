// Reads the contacts of a vCard file (versions 2.1, 3.0 and 4.0) into the
// StoredContact values the look-ups use. What it understands:
//  - lines ending in CRLF, LF or CR; a line that starts with a blank or a
//    tab continues the one before (folding); a UTF-8 byte order mark;
//  - group prefixes (item1.TEL), parameters with quoted values, the bare
//    parameters of version 2.1, ENCODING=QUOTED-PRINTABLE with soft line
//    breaks, ENCODING=B/BASE64, and CHARSET (through ICU's converters);
//  - the backslash escapes of text values, and unescaped ";" between the
//    components of N and ORG;
//  - N (family and given name), FN (stands in for the given name only when N
//    names nobody, and not when it merely repeats ORG), the first NICKNAME,
//    ORG (its first component), and every TEL and EMAIL in order; a TEL
//    written as a "tel:" URI keeps only its number.
// Every text it returns is valid UTF-8; undecodable bytes become U+FFFD.
// Cards nest only as blocks to skip (a 2.1 AGENT's card, a foreign block).
// A card that is never closed, or whose blocks close out of order, is
// dropped; the cards around it are kept. A pure function of its input.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "shell/contacts/contact_store.h"

namespace threadmere::contacts {

struct VcardContents {
  std::vector<StoredContact> contacts;  // one per complete card, in file order
  std::size_t rejected_cards = 0;       // cards dropped for their BEGIN/END structure
};

VcardContents parse_vcards(std::string_view bytes);

}  // namespace threadmere::contacts
