// Reads the text of a message body stored in message.attributedBody: an
// NSAttributedString archived by NSArchiver in Apple's "typedstream" format.
// The decoder is a pure function of its input, safe to call from any thread.
// Per thread it keeps, between calls, its tables (bounded by the input size)
// and the layouts of a few recent bodies around their texts (about 100 KB at
// most): a body laid out like one before it is checked against that layout
// byte for byte instead of being walked again, with the same result.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace threadmere {

// Deeper nesting (objects inside objects, arrays inside structs) is treated as
// damage; real bodies nest about five levels, and the cap bounds the stack.
inline constexpr int MAX_TYPEDSTREAM_NESTING = 64;

// The plain string of the archive's root object when that object is an
// NSAttributedString or a subclass of it (as the archive's superclass links
// say). Empty text for any other root (a plain NSString included), for
// damaged or truncated data and for text that is not well-formed UTF-8, so
// the result is always valid UTF-8. Never throws.
std::string decode_attributed_body(std::string_view archive_bytes);

// The same text as a view into archive_bytes (valid while they are), or
// nullopt where decode_attributed_body gives empty text.
std::optional<std::string_view> attributed_body_text(std::string_view archive_bytes);

}  // namespace threadmere
