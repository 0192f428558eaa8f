/*
 * Turns the bytes of a vCard file into contacts in two layers. parse_vcards() joins physical lines
 * into logical ones, reads the name and parameters of each, and uses a stack of open BEGIN blocks
 * to tell a card's own lines from those to skip. CardBuilder takes the card's properties one by
 * one, and finish() yields the contact when the outermost END arrives. A value is first freed of
 * its transfer encoding, then converted to UTF-8, split where it has components, and unescaped
 * last. Unescaping before the split would let an escaped semicolon separate components.
 */
#include "shell/contacts/vcard_parser.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "text/text_rules.h"

namespace threadmere::contacts {
namespace {

// Protocol words (property names, parameter names, BEGIN/END blocks) are
// compared after folding, so "begin:vcard" and "BEGIN:VCARD" are one line.
bool is_word(std::string_view text, std::string_view folded_word) {
  return text::case_fold(text::trim(text)) == folded_word;
}

// The lines are views into bytes. A CRLF pair is one break and blank lines are kept: "A", CRLF,
// CRLF, "B" gives "A", an empty line and "B".
std::vector<std::string_view> physical_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

struct Parameters {
  std::string encoding;    // folded: "quoted-printable", "b", "base64", ...
  std::string charset;     // as written
  std::string value_type;  // folded: "uri", "text", ...
};

struct ContentLine {
  std::string name;  // folded, without its group
  Parameters parameters;
  // An offset rather than a view, because parse_vcards() may append to the line after it was read,
  // which can move its bytes.
  std::size_t value_start = 0;  // just after the colon

  bool quoted_printable() const { return parameters.encoding == "quoted-printable" || parameters.encoding == "qp"; }
  bool base64() const { return parameters.encoding == "b" || parameters.encoding == "base64"; }
};

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// When a parameter is repeated the last one wins; names other than these three are ignored.
void read_parameter(std::string_view parameter, Parameters& parameters) {
  const std::size_t equals = parameter.find('=');
  if (equals == std::string_view::npos) {
    // Version 2.1 writes bare values: "TEL;WORK;VOICE", "N;QUOTED-PRINTABLE".
    const std::string bare = text::case_fold(text::trim(parameter));
    if (bare == "quoted-printable" || bare == "base64" || bare == "b") parameters.encoding = bare;
    return;
  }
  const std::string name = text::case_fold(text::trim(parameter.substr(0, equals)));
  const std::string_view value = unquote(text::trim(parameter.substr(equals + 1)));
  if (name == "encoding") {
    parameters.encoding = text::case_fold(value);
  } else if (name == "charset") {
    parameters.charset = std::string(value);
  } else if (name == "value") {
    parameters.value_type = text::case_fold(value);
  }
}

// "[group.]NAME *(;PARAM):VALUE"; nullopt for a line without a colon.
std::optional<ContentLine> read_content_line(std::string_view line) {
  ContentLine content;
  std::size_t name_end = line.find_first_of(";:");
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, name_end);
  // Only the part after the last dot is the name, so "item1.TEL" becomes "tel".
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  content.name = text::case_fold(text::trim(name));

  std::size_t position = name_end;
  while (line[position] == ';') {
    const std::size_t start = position + 1;
    bool quoted = false;
    position = start;
    // Separators inside quotation marks belong to the parameter, so TEL;TYPE="a:b":5 has the value
    // 5. Running off the end, as with a quote that never closes, gives up the whole line.
    while (position < line.size() && (quoted || (line[position] != ';' && line[position] != ':'))) {
      if (line[position] == '"') quoted = !quoted;
      ++position;
    }
    if (position >= line.size()) return std::nullopt;
    read_parameter(line.substr(start, position - start), content.parameters);
  }
  content.value_start = position + 1;
  return content;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An "=" with two hex digits becomes one byte: "=C3=A9" gives 195 (12 * 16 + 3) and 169, which
// only the later charset step reads as one character. An "=" followed by anything else is kept as
// written.
std::string decode_quoted_printable(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    if (value[index] == '=' && index + 2 < value.size()) {
      const int high = hex_value(value[index + 1]);
      const int low = hex_value(value[index + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        index += 2;
        continue;
      }
    }
    // A lone "=" at the very end is a soft break with nothing after it.
    if (value[index] == '=' && index + 1 == value.size()) break;
    bytes.push_back(value[index]);
  }
  return bytes;
}

// nullopt when the text is not base64, so the caller can keep it as written.
std::optional<std::string> decode_base64(std::string_view value) {
  std::string bytes;
  uint32_t buffer = 0;
  int bits = 0;
  bool padding = false;
  // Gathers six bits per character and emits a byte once eight are pending. "TWE=" holds 19, 22
  // and 4: these 18 bits give "Ma", and the two left over are dropped.
  for (const char c : value) {
    int sextet;
    if (c >= 'A' && c <= 'Z') {
      sextet = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      sextet = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      sextet = c - '0' + 52;
    } else if (c == '+') {
      sextet = 62;
    } else if (c == '/') {
      sextet = 63;
    } else if (c == '=') {
      padding = true;
      continue;
    } else if (c == ' ' || c == '\t') {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding) return std::nullopt;
    // At most 12 bits are pending here, so the 24-bit mask cuts off only bits already emitted.
    buffer = ((buffer << 6) | static_cast<uint32_t>(sextet)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

// Valid text passes through unchanged; anything else is decoded and encoded again, which replaces
// what does not decode.
std::string repaired_utf8(std::string bytes) {
  if (text::is_valid_utf8(bytes)) return bytes;
  return text::encode_utf8(text::decode_utf8(bytes));
}

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

// Without a charset, or with one ICU does not know, the bytes are read as UTF-8.
std::string to_utf8(std::string bytes, std::string_view charset) {
  const std::string folded = text::case_fold(text::trim(charset));
  // ICU takes the length as an int32_t, so input too long for that is read as UTF-8 as well.
  if (folded.empty() || folded == "utf-8" || folded == "utf8" || folded == "us-ascii" || folded == "ascii" ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return repaired_utf8(std::move(bytes));
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(std::string(charset).c_str(), &status));
  if (U_FAILURE(status) || !converter) return repaired_utf8(std::move(bytes));
  const icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  if (U_FAILURE(status) || decoded.isBogus()) return repaired_utf8(std::move(bytes));
  std::string utf8;
  decoded.toUTF8String(utf8);
  return repaired_utf8(std::move(utf8));
}

// The transfer encoding comes off first, because the charset describes the bytes underneath it. A
// value marked base64 that does not decode is kept as written.
std::string decoded_value(std::string_view raw, const ContentLine& line) {
  std::string bytes;
  if (line.quoted_printable()) {
    bytes = decode_quoted_printable(raw);
  } else if (line.base64()) {
    bytes = decode_base64(raw).value_or(std::string(raw));
  } else {
    bytes = std::string(raw);
  }
  return to_utf8(std::move(bytes), line.parameters.charset);
}

// Splits at every separator that no backslash escapes; escapes stay in place.
std::vector<std::string_view> split_unescaped(std::string_view value, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t index = 0; index < value.size(); ++index) {
    if (value[index] == '\\') {
      // Steps over the escaped character, so Doe;Jo\;hn splits into Doe and Jo\;hn.
      ++index;
    } else if (value[index] == separator) {
      parts.push_back(value.substr(start, index - start));
      start = index + 1;
    }
  }
  // The last part is added even when empty, so the result has at least one element and callers may
  // take element 0.
  parts.push_back(value.substr(start));
  return parts;
}

// A\, B\nC becomes "A, B", a line break and "C". Unknown escapes and a backslash at the very end
// keep their backslash, so C:\temp stays whole.
std::string unescape(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    if (value[index] != '\\' || index + 1 == value.size()) {
      text.push_back(value[index]);
      continue;
    }
    const char escaped = value[++index];
    switch (escaped) {
      case 'n':
      case 'N':
        text.push_back('\n');
        break;
      case '\\':
      case ',':
      case ';':
      case ':':
        text.push_back(escaped);
        break;
      default:
        text.push_back('\\');
        text.push_back(escaped);
    }
  }
  return text;
}

// What one card has said so far; the first N, FN, NICKNAME and ORG count.
struct CardBuilder {
  StoredContact contact;
  std::optional<std::string> formatted_name;
  // Flags rather than a test for empty values: an empty first N, NICKNAME or ORG still counts and
  // shuts out later ones.
  bool has_name = false;
  bool has_nickname = false;
  bool has_organization = false;
  // True right after an AGENT line without a value, so that a BEGIN:VCARD coming next is taken as
  // the agent's nested card and not as the start of a new one.
  bool last_was_empty_agent = false;

  void add(const ContentLine& line, std::string_view raw) {
    last_was_empty_agent = line.name == "agent" && text::trim(raw).empty();
    if (line.name == "n" && !has_name) {
      has_name = true;
      // The components are views into this string, so it must outlive them.
      const std::string value = decoded_value(raw, line);
      const auto components = split_unescaped(value, ';');
      contact.family_name = unescape(components[0]);
      if (components.size() > 1) contact.given_name = unescape(components[1]);
    } else if (line.name == "fn" && !formatted_name) {
      formatted_name = unescape(decoded_value(raw, line));
    } else if (line.name == "nickname" && !has_nickname) {
      has_nickname = true;
      // Contacts keeps one nickname: the first of the list.
      contact.nickname = unescape(split_unescaped(decoded_value(raw, line), ',')[0]);
    } else if (line.name == "org" && !has_organization) {
      has_organization = true;
      contact.organization = unescape(split_unescaped(decoded_value(raw, line), ';')[0]);
    } else if (line.name == "tel") {
      std::string number = unescape(decoded_value(raw, line));
      const std::string_view trimmed = text::trim(number);
      if (line.parameters.value_type == "uri" || (trimmed.size() >= 4 && is_word(trimmed.substr(0, 4), "tel:"))) {
        std::string_view uri = trimmed;
        if (uri.size() >= 4 && is_word(uri.substr(0, 4), "tel:")) uri.remove_prefix(4);
        // "tel:+1-555-010-2030;ext=7": the parameters are not part of the number.
        number = std::string(uri.substr(0, uri.find(';')));
      }
      if (!text::trim(number).empty()) contact.phone_numbers.push_back(std::move(number));
    } else if (line.name == "email") {
      std::string address = unescape(decoded_value(raw, line));
      if (!text::trim(address).empty()) contact.email_addresses.push_back(std::move(address));
    }
  }

  StoredContact finish() && {
    // Contacts keeps no formatted name: FN is a name only for a card whose N
    // names nobody, and a company card's FN just repeats its organisation.
    if (formatted_name && text::trim(contact.given_name).empty() && text::trim(contact.family_name).empty() &&
        !text::trim(*formatted_name).empty() &&
        text::case_fold(text::trim(*formatted_name)) != text::case_fold(text::trim(contact.organization))) {
      contact.given_name = std::move(*formatted_name);
    }
    return std::move(contact);
  }
};

}  // namespace

VcardContents parse_vcards(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::vector<std::string_view> lines = physical_lines(bytes);

  VcardContents contents;
  // Between lines, card is set exactly while this stack is not empty, which the dereferences below
  // rely on. BEGIN:VCARD, an empty AGENT, BEGIN:VCARD, END:VCARD, TEL, END:VCARD takes the depth
  // through 1, 1, 2, 1, 1, 0, so the TEL goes to the outer card.
  std::vector<std::string> open_blocks;  // folded block names, the card first
  std::optional<CardBuilder> card;
  auto drop_card = [&] {
    if (card) ++contents.rejected_cards;
    card.reset();
    open_blocks.clear();
  };

  std::size_t next = 0;
  while (next < lines.size()) {
    std::string logical(lines[next++]);
    std::optional<ContentLine> line;
    while (true) {
      // Unfolding removes just one blank: "NOTE:ab" and a next line of two blanks and "cd" give
      // "NOTE:ab cd".
      while (next < lines.size() && !lines[next].empty() && (lines[next][0] == ' ' || lines[next][0] == '\t')) {
        logical.append(lines[next++].substr(1));
      }
      // Read only after unfolding, since the name or parameters may be folded too, and only once,
      // since later joins change nothing but the value.
      if (!line) line = read_content_line(logical);
      // A quoted-printable value that ends in "=" goes on, unindented, on the next line.
      if (!line || !line->quoted_printable() || logical.size() <= line->value_start || logical.back() != '=' ||
          next >= lines.size()) {
        break;
      }
      // The loop then runs again, as the joined line may itself be folded or end in "=". On the
      // file's last line the "=" stays for decode_quoted_printable() to drop.
      logical.pop_back();
      logical.append(lines[next++]);
    }
    if (!line) continue;
    const std::string_view raw = std::string_view(logical).substr(line->value_start);

    if (line->name == "begin") {
      const std::string block = text::case_fold(text::trim(raw));
      if (open_blocks.empty()) {
        if (block == "vcard") {
          card.emplace();
          open_blocks.push_back(block);
        }
      } else if (block == "vcard" && open_blocks.size() == 1 && !card->last_was_empty_agent) {
        // The open card lost its END: it is incomplete, and this is the next card.
        drop_card();
        card.emplace();
        open_blocks.push_back(block);
      } else {
        // An agent's card or a foreign block is pushed only so that its END can be matched.
        open_blocks.push_back(block);
      }
      continue;
    }
    if (line->name == "end") {
      const std::string block = text::case_fold(text::trim(raw));
      // A stray END is ignored, here with nothing open and further down when its name matches no
      // open block.
      if (open_blocks.empty()) continue;
      if (open_blocks.back() == block) {
        open_blocks.pop_back();
        if (open_blocks.empty()) {
          contents.contacts.push_back(std::move(*card).finish());
          card.reset();
        }
      } else if (std::find(open_blocks.begin(), open_blocks.end(), block) != open_blocks.end()) {
        // Closes an outer block while inner ones are open: the structure is broken.
        drop_card();
      }
      continue;
    }
    // Depth 1 means the card's own properties; lines between cards or inside nested blocks are
    // passed over.
    if (open_blocks.size() == 1) card->add(*line, raw);
  }
  // A card still open at the end of the input counts as rejected.
  drop_card();
  return contents;
}

}  // namespace threadmere::contacts
