// A libFuzzer target for the message body decoder. Each input is decoded as
// an archive, and the same bytes are also sent through the encoder as a
// message text, which must come back unchanged whenever it is valid UTF-8.
// Built with THREADMERE_FUZZ_SEED_WRITER, the file is instead a program that
// writes encoder-made seed bodies into the folder named on its command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/typedstream_decoder.h"
#include "typedstream_encoder.h"

namespace {

// Kept apart from the decoder's own check, so one cannot hide a fault in the other.
bool is_well_formed_utf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    const size_t length = lead < 0x80   ? 1
                          : lead < 0xC0 ? 0
                          : lead < 0xE0 ? 2
                          : lead < 0xF0 ? 3
                          : lead < 0xF8 ? 4
                                        : 0;
    if (length == 0 || text.size() - index < length) return false;
    uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t offset = 1; offset < length; ++offset) {
      const auto next = static_cast<unsigned char>(text[index + offset]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < SMALLEST[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = threadmere::decode_attributed_body(input);
  if (text.size() > size || !is_well_formed_utf8(text)) std::abort();

  const bool mutable_root = size % 2 == 1;
  const std::string body = threadmere::tools::encode_attributed_string(input, mutable_root);
  const std::string round_trip = threadmere::decode_attributed_body(body);
  if (round_trip != (is_well_formed_utf8(input) ? input : std::string_view())) std::abort();
  return 0;
}

#ifdef THREADMERE_FUZZ_SEED_WRITER
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::string texts[] = {
      "",
      "Hi",
      "\xF0\x9F\x91\x80 \xE4\xBD\xA0\xE5\xA5\xBD \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
      "\uFFFCattachment",
      std::string(127, 'a'),
      std::string(128, 'b'),
      std::string(300, 'c'),
  };
  int number = 0;
  const auto write = [&](const std::string& body) {
    std::ofstream(folder / ("encoder-" + std::to_string(number++)), std::ios::binary) << body;
  };
  for (const std::string& text : texts) {
    write(threadmere::tools::encode_attributed_string(text, false));
    write(threadmere::tools::encode_attributed_string(text, true));
  }
  write(threadmere::tools::encode_plain_string_root("plain"));
  return 0;
}
#endif
