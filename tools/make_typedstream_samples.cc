// make_typedstream_samples writes the message bodies in tests/data/typedstream
// that this project builds itself: archives shaped like the unusual bodies
// real Messages databases hold (several runs, reused dictionaries and keys,
// attachment and mention attributes, a damaged length), written with
// tools/typedstream_encoder.h and values of our own.
//
//   make_typedstream_samples DIR           writes every sample into DIR
//   make_typedstream_samples --check DIR   exits 1 when a file in DIR differs

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "typedstream_encoder.h"

namespace {

using threadmere::tools::ArchivedObject;
using threadmere::tools::AttributedBody;
using threadmere::tools::encode_attributed_body;
using threadmere::tools::MESSAGE_PART_KEY;

constexpr std::string_view FILE_TRANSFER_KEY = "__kIMFileTransferGUIDAttributeName";
constexpr std::string_view WRITING_DIRECTION_KEY = "__kIMBaseWritingDirectionAttributeName";
constexpr std::string_view MENTION_KEY = "__kIMMentionConfirmedMention";
constexpr std::string_view HEIGHT_KEY = "__kIMInlineMediaHeightAttributeName";
constexpr std::string_view WIDTH_KEY = "__kIMInlineMediaWidthAttributeName";
constexpr std::string_view FILENAME_KEY = "__kIMFilenameAttributeName";
constexpr std::string_view TRANSFER_GUID = "5D0C7A3E-9B21-4F6A-8E47-2C1B9D3F6A80";
constexpr std::string_view OBJECT_REPLACEMENT = "\uFFFC";

// An attachment's transfer: "at_<part>_<guid>", as Messages names them.
ArchivedObject transfer(int part) {
  return ArchivedObject::ns_string("at_" + std::to_string(part) + "_" + std::string(TRANSFER_GUID));
}

// A dictionary with a writing direction besides the message part.
std::string two_key_dictionary() {
  return encode_attributed_body(
      {"Test 3",
       false,
       {{1,
         6,
         {{ArchivedObject::ns_string(WRITING_DIRECTION_KEY), ArchivedObject::ns_number('q', -1)},
          {ArchivedObject::ns_string(MESSAGE_PART_KEY), ArchivedObject::ns_number('q', 0)}}}}});
}

// The empty string: no attribute runs at all.
std::string blank() { return encode_attributed_body({"", false, {}}); }

// Three attachments, each followed by a caption: six runs, six dictionaries.
// Later dictionaries refer to the keys of the first, as the archiver writes
// one key object once; the second dictionary writes its key afresh.
std::string multi_part() {
  const ArchivedObject transfer_key = ArchivedObject::ns_string(FILE_TRANSFER_KEY);
  const ArchivedObject part_key = ArchivedObject::ns_string(MESSAGE_PART_KEY);
  const auto part = [](int64_t number) { return ArchivedObject::ns_number('i', number); };
  const std::string text = std::string(OBJECT_REPLACEMENT) + "test 1" + std::string(OBJECT_REPLACEMENT) + "test 2 " +
                           std::string(OBJECT_REPLACEMENT) + "test 3";
  return encode_attributed_body({text,
                                 true,
                                 {{1, 1, {{transfer_key, transfer(0)}, {part_key, part(0)}}},
                                  {2, 6, {{part_key, part(1)}}},
                                  {3, 1, {{transfer_key.again(), transfer(2)}, {part_key.again(), part(2)}}},
                                  {4, 7, {{part_key.again(), part(3)}}},
                                  {5, 1, {{transfer_key.again(), transfer(4)}, {part_key.again(), part(4)}}},
                                  {6, 6, {{part_key.again(), part(5)}}}}});
}

// A body whose text length promises 157 bytes where only a few follow: the
// middle of the text is cut out and the attribute runs come right after.
std::string damaged_length() {
  constexpr size_t KEPT = 17;
  std::string text = "Meet me by the f";
  while (text.size() < 157) text += "ountain at noon, then lunch. ";
  text.resize(157);
  std::string body = encode_attributed_body(
      {text, true, {{1, 157, {{ArchivedObject::ns_string(MESSAGE_PART_KEY), ArchivedObject::ns_number('i', 0)}}}}});
  const size_t start = body.find(text);
  body.erase(start + KEPT, text.size() - KEPT);
  return body;
}

// A mention in the middle run; the last run reuses the first dictionary by
// number, and the middle one refers to the first's message-part number.
std::string mention() {
  const ArchivedObject part_zero = ArchivedObject::ns_number('i', 0);
  return encode_attributed_body({"Test Dad ",
                                 true,
                                 {{1, 5, {{ArchivedObject::ns_string(MESSAGE_PART_KEY), part_zero}}},
                                  {2,
                                   3,
                                   {{ArchivedObject::ns_string(MENTION_KEY), ArchivedObject::ns_string("+12025550143")},
                                    {ArchivedObject::ns_string(MESSAGE_PART_KEY), part_zero.again()}}},
                                  {1, 1, {}}}});
}

// An image with its caption. The image's dictionary has six keys, with the
// media size as doubles the archiver stores as integers; the caption's
// dictionary refers back to the image's writing direction.
std::string attachment() {
  const std::string caption = "This is how the notes look to me fyi, in case it helps make sense of anything";
  const ArchivedObject direction = ArchivedObject::ns_number('q', -1);
  return encode_attributed_body(
      {std::string(OBJECT_REPLACEMENT) + caption,
       true,
       {{1,
         1,
         {{ArchivedObject::ns_string(FILE_TRANSFER_KEY), transfer(0)},
          {ArchivedObject::ns_string(HEIGHT_KEY), ArchivedObject::ns_number('d', 1024)},
          {ArchivedObject::ns_string(WRITING_DIRECTION_KEY), direction},
          {ArchivedObject::ns_string(MESSAGE_PART_KEY), ArchivedObject::ns_number('i', 0)},
          {ArchivedObject::ns_string(FILENAME_KEY), ArchivedObject::ns_string("Messages Image(104857600).png")},
          {ArchivedObject::ns_string(WIDTH_KEY), ArchivedObject::ns_number('d', 768)}}},
        {2,
         threadmere::tools::utf16_length(caption),
         {{ArchivedObject::ns_string(WRITING_DIRECTION_KEY), direction.again()},
          {ArchivedObject::ns_string(MESSAGE_PART_KEY), ArchivedObject::ns_number('q', 1)}}}}});
}

struct Sample {
  const char* file;
  std::string (*build)();
};

constexpr Sample SAMPLES[] = {
    {"rebuilt-two-key-dictionary.typedstream", two_key_dictionary},
    {"rebuilt-blank.typedstream", blank},
    {"rebuilt-multi-part.typedstream", multi_part},
    {"rebuilt-damaged-length.typedstream", damaged_length},
    {"rebuilt-mention.typedstream", mention},
    {"rebuilt-attachment.typedstream", attachment},
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const bool check = arguments.size() == 2 && arguments[0] == "--check";
  if (!check && arguments.size() != 1) {
    std::fputs("usage: make_typedstream_samples [--check] DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path directory(arguments.back());
  int differing = 0;
  for (const Sample& sample : SAMPLES) {
    const std::filesystem::path path = directory / sample.file;
    const std::string body = sample.build();
    if (check) {
      if (read_file(path) != body) {
        std::fprintf(stderr, "%s differs from what the encoder writes now\n", path.c_str());
        ++differing;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return differing == 0 ? 0 : 1;
}
