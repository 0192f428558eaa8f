// Writes message bodies in the archive format that Messages keeps in
// message.attributedBody (Apple's "typedstream"), for the demo archive and
// for tests. Output is deterministic for a given input.
#pragma once

#include <string>
#include <string_view>

namespace threadmere::tools {

// An NSAttributedString (or NSMutableAttributedString) root holding utf8_text,
// with one attribute run over the whole text, as Messages writes it.
std::string encode_attributed_string(std::string_view utf8_text, bool mutable_root = false);

// A plain NSString root: a body the decoder must read as empty text.
std::string encode_plain_string_root(std::string_view utf8_text);

}  // namespace threadmere::tools
