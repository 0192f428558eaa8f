#include "analysis/message_pages.h"

#include <array>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_records.h"
#include "contracts/api_problem.h"
#include "contracts/not_found.h"

namespace threadmere {
namespace {

// The longest cursor we write is 58 characters; anything far beyond that is
// refused before it is decoded or parsed.
inline constexpr size_t MAX_CURSOR_LENGTH = 1024;

constexpr std::string_view BASE64URL_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

ApiProblem invalid_cursor() { return {"invalid_cursor", "The message page cursor is invalid.", 400}; }

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const uint32_t group = (uint32_t{static_cast<unsigned char>(bytes[index])} << 16) |
                           (uint32_t{static_cast<unsigned char>(bytes[index + 1])} << 8) |
                           uint32_t{static_cast<unsigned char>(bytes[index + 2])};
    for (int shift = 18; shift >= 0; shift -= 6) out += BASE64URL_ALPHABET[(group >> shift) & 0x3f];
  }
  const size_t rest = bytes.size() - index;
  if (rest > 0) {
    uint32_t group = uint32_t{static_cast<unsigned char>(bytes[index])} << 16;
    if (rest == 2) group |= uint32_t{static_cast<unsigned char>(bytes[index + 1])} << 8;
    out += BASE64URL_ALPHABET[(group >> 18) & 0x3f];
    out += BASE64URL_ALPHABET[(group >> 12) & 0x3f];
    if (rest == 2) out += BASE64URL_ALPHABET[(group >> 6) & 0x3f];
  }
  return out;  // no "=" padding
}

// The canonical unpadded form, or the same text with its "=" padding put
// back exactly (what restoring the padding before decoding gives anyway):
// alphabet characters, no length that leaves a lone character, and zero bits
// where a short tail has unused ones. Anything else has no bytes.
std::optional<std::string> base64url_decode(std::string_view text) {
  static constexpr std::array<int8_t, 256> values = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (size_t index = 0; index < BASE64URL_ALPHABET.size(); ++index) {
      table[static_cast<unsigned char>(BASE64URL_ALPHABET[index])] = static_cast<int8_t>(index);
    }
    return table;
  }();
  if (text.size() % 4 == 0 && text.ends_with('=')) text.remove_suffix(text.ends_with("==") ? 2 : 1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int bits = 0;
  for (const char character : text) {
    const int8_t value = values[static_cast<unsigned char>(character)];
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xff);
      group &= (1u << bits) - 1;
    }
  }
  if (group != 0) return std::nullopt;  // a tail whose unused bits are set was not written by us
  return bytes;
}

// An integer of the signed 64-bit range; nlohmann keeps non-negative ones unsigned.
std::optional<int64_t> json_int64(const JsonValue& value) {
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<uint64_t>();
    if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// The cursor after a page's last message. Real archives store integer dates;
// other stored values are written as JSON says them, which the decoder then
// refuses, and a blob, which JSON cannot say, fails like any unwritable value.
}  // namespace

std::string cursor_after(const CanonicalMessage& message) {
  if (const auto* integer = std::get_if<int64_t>(&message.raw_date)) {
    return encode_message_cursor(*integer, message.message_id);
  }
  if (std::holds_alternative<std::monostate>(message.raw_date)) {
    return encode_message_cursor(std::nullopt, message.message_id);
  }
  std::string raw_text;
  if (const auto* real = std::get_if<double>(&message.raw_date)) {
    raw_text = format_real(*real);
  } else if (const auto* text = std::get_if<std::string>(&message.raw_date)) {
    raw_text = to_json_text(JsonValue(*text));
  } else {
    throw JsonWriteError("a blob date has no JSON text");
  }
  return base64url_encode("[" + raw_text + "," + std::to_string(message.message_id) + "]");
}

JsonValue page_message(const CanonicalMessage& message) {
  JsonValue record = JsonValue::object();
  record["message_id"] = message.message_id;
  record["date"] = message.date ? JsonValue(message.date->to_text()) : JsonValue(nullptr);
  record["is_from_me"] = message.is_from_me;
  record["text"] = page_message_text(message);
  record["has_attachments"] = message.has_attachments;
  return record;
}

std::string page_message_text(const CanonicalMessage& message) {
  if (!message.text.empty()) return message.text;
  return message.has_attachments ? "Attachment" : "No text";
}

ApiProblem invalid_page_size() {
  return {"invalid_page_size", "Page size must be between 1 and " + std::to_string(MAX_PAGE_SIZE) + ".", 400};
}

std::string encode_message_cursor(std::optional<int64_t> raw_date, int64_t message_id) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "[" + string in a Release build.
  std::string pair = "[";
  pair += raw_date ? std::to_string(*raw_date) : std::string("null");
  pair += ',';
  pair += std::to_string(message_id);
  pair += ']';
  return base64url_encode(pair);
}

ResumePosition decode_message_cursor(std::string_view cursor) {
  if (cursor.size() > MAX_CURSOR_LENGTH) throw invalid_cursor();
  const std::optional<std::string> bytes = base64url_decode(cursor);
  // The parser skips a leading byte-order mark and stops at a NUL byte as if
  // the text ended there; neither belongs to JSON text.
  if (!bytes || bytes->starts_with("\xEF\xBB\xBF") || bytes->find('\0') != std::string::npos) {
    throw invalid_cursor();
  }
  // The parser refuses malformed UTF-8 and keeps its own stack, so no input nests it into a crash.
  const JsonValue pair = JsonValue::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (pair.is_discarded() || !pair.is_array() || pair.size() != 2) throw invalid_cursor();
  const std::optional<int64_t> message_id = json_int64(pair[1]);
  if (!message_id) throw invalid_cursor();
  ResumePosition position{.raw_date = std::nullopt, .message_id = *message_id};
  if (!pair[0].is_null()) {
    position.raw_date = json_int64(pair[0]);
    if (!position.raw_date) throw invalid_cursor();
  }
  return position;
}

std::optional<ResumePosition> checked_page_start(const Archive& archive, const AnalysisScope& scope,
                                                 int64_t page_size, const std::optional<std::string>& cursor) {
  if (page_size < MIN_PAGE_SIZE || page_size > MAX_PAGE_SIZE) throw invalid_page_size();
  if (!scope.conversation_id() || !archive.conversation_exists(*scope.conversation_id())) {
    throw NotFound(NotFound::Kind::conversation);
  }
  if (cursor && !cursor->empty()) return decode_message_cursor(*cursor);
  return std::nullopt;
}

JsonValue get_scoped_message_page(ConversationAnalysis& analysis, const AnalysisScope& scope, int64_t page_size,
                                  const std::optional<std::string>& cursor, const PageIncludes& includes) {
  const Archive& archive = analysis.archive();
  const std::optional<ResumePosition> resume = checked_page_start(archive, scope, page_size, cursor);

  // One look-ahead message tells whether another page follows.
  std::vector<CanonicalMessage> taken;
  bool has_more = false;
  JsonValue messages = JsonValue::array();
  const auto read_page = [&](const Reader* reader) {
    {
      // The scope's order, kept between pages, gives the messages after the
      // cursor without sorting the conversation; rows are read one by one.
      const std::shared_ptr<const ScanOrder> order = analysis.scan_order_cache().get(archive, scope);
      const auto after = [&] {
        return std::span(order->message_ids).subspan(resume ? order->first_after(*resume) : 0);
      };
      MessageScan scan = !order->searchable  ? archive.scan_messages(scope, resume)
                         : reader != nullptr ? MessageScan::of_messages(*reader, scope, after())
                                             : MessageScan::of_messages(archive, scope, after());
      while (static_cast<int64_t>(taken.size()) <= page_size) {
        std::optional<CanonicalMessage> message = scan.next();
        if (!message) break;
        taken.push_back(std::move(*message));
      }
    }  // the scan is released here
    has_more = static_cast<int64_t>(taken.size()) > page_size;
    if (has_more) taken.pop_back();
    for (const CanonicalMessage& message : taken) messages.push_back(page_message(message));
    if (reader != nullptr) add_page_includes(analysis, *reader, taken, includes, messages);
  };
  // What a page adds is read on the reader its messages were read on, whose
  // cache then holds their rows; a page without it reads as it always did.
  if (includes == PageIncludes()) {
    read_page(nullptr);
  } else {
    with_reader(archive, [&](const Reader& reader) { read_page(&reader); });
  }
  const int64_t total = analysis.count_matching_messages(scope);
  JsonValue record = JsonValue::object();
  record["schema_version"] = 1;
  record["scope"] = scope_payload(scope, /*with_limit=*/true);
  record["total_matching_count"] = total;
  record["messages"] = std::move(messages);
  record["next_cursor"] = has_more ? JsonValue(cursor_after(taken.back())) : JsonValue(nullptr);
  return record;
}

MessageScan iter_scoped_export_rows(const Archive& archive, const AnalysisScope& scope) {
  // Checked now, so a missing chat fails before any row or CSV header exists.
  if (!scope.conversation_id() || !archive.conversation_exists(*scope.conversation_id())) {
    throw NotFound(NotFound::Kind::conversation);
  }
  return archive.scan_messages(scope);
}

}  // namespace threadmere
