/*
 * Turns the program's arguments into one CommandLine value in a single pass from left to right,
 * and throws CommandLineError at the first argument it cannot accept. The lambdas in
 * parse_command_line() hold what the spellings of an option share, so "--archive PATH",
 * "--archive=PATH" and a bare PATH meet the same checks. The rule that ties the password file to
 * an archive is checked after the pass, since the two may come in either order. Geometry goes both
 * ways: window_geometry_text() writes the form that parse_window_geometry() reads.
 */
#include "service/command_line.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>
#include <string>

namespace threadmere {
namespace {

constexpr std::string_view GEOMETRY_OPTION = "--window-geometry";

[[noreturn]] void geometry_needed() {
  throw CommandLineError(std::string(GEOMETRY_OPTION) + " needs X,Y,WIDTH,HEIGHT in pixels");
}

// The whole text must be one decimal number: from_chars skips no blanks and takes no plus sign,
// and stop == end refuses anything left over, so "12px" fails. value may already be overwritten
// when the range check fails.
bool parse_bounded(std::string_view text, int low, int high, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty() && value >= low && value <= high;
}

WindowGeometry parse_window_geometry(std::string_view text) {
  WindowGeometry geometry;
  int* const fields[] = {&geometry.x, &geometry.y, &geometry.width, &geometry.height};
  for (size_t field = 0; field < std::size(fields); ++field) {
    // The first three fields end at a comma and the last takes all that remains, so a fifth number
    // is refused by parse_bounded(): in "10,20,800,600,5" the last field is "600,5". A missing
    // comma gives npos and is refused before substr is reached.
    const size_t comma = field + 1 < std::size(fields) ? text.find(',') : text.size();
    // x and y may be negative; a width or height starts at 1, so 0 is refused.
    const bool position = field < 2;
    if (comma == std::string_view::npos ||
        !parse_bounded(text.substr(0, comma), position ? MIN_WINDOW_POSITION : 1,
                       position ? MAX_WINDOW_POSITION : MAX_WINDOW_SIZE, *fields[field])) {
      geometry_needed();
    }
    // After the last field comma equals text.size(), and comma + 1 would be more than
    // remove_prefix may take; min() keeps it in range.
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return geometry;
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> arguments) {
  CommandLine command;
  std::set<std::string, std::less<>> given;
  // Each option once: a second one would quietly replace the first.
  const auto once = [&](std::string_view option) {
    if (!given.emplace(option).second) throw CommandLineError(std::string(option) + " is given twice");
  };
  auto take_archive = [&](std::string_view path) {
    if (command.archive) throw CommandLineError("only one archive can be opened at a time");
    if (path.empty()) throw CommandLineError("--archive needs a path");
    command.archive = std::filesystem::path(std::string(path));
  };
  auto take_password_file = [&](std::string_view path) {
    once("--password-file");
    if (path.empty()) throw CommandLineError("--password-file needs a file, or - for standard input");
    command.password_file = std::filesystem::path(std::string(path));
  };
  // The argument after index, taken; empty when there is none.
  const auto value_of = [&](size_t& index) -> std::string_view {
    if (index + 1 >= arguments.size()) return {};
    // Moving index here keeps the main loop from reading the value as an argument of its own, even
    // when it starts with a dash: "--archive --help" names a path.
    return arguments[++index] != nullptr ? arguments[index] : "";
  };
  bool options_ended = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index] != nullptr ? arguments[index] : "";
    // A lone "-" counts as a path here. After "--" everything does, so an archive whose name
    // starts with a dash can still be named.
    if (options_ended || !argument.starts_with("-") || argument == "-") {
      take_archive(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h" || argument == "--version") {
      // Alone on the line: anything beside it would be ignored without a word.
      if (arguments.size() != 1) throw CommandLineError(std::string(argument) + " takes no other argument");
      command.action = argument == "--version" ? CommandLine::Action::version : CommandLine::Action::help;
    } else if (argument == "--archive") {
      if (index + 1 >= arguments.size()) throw CommandLineError("--archive needs a path");
      take_archive(value_of(index));
    } else if (argument.starts_with("--archive=")) {
      take_archive(argument.substr(std::string_view("--archive=").size()));
    } else if (argument == "--password-file") {
      take_password_file(value_of(index));
    } else if (argument.starts_with("--password-file=")) {
      take_password_file(argument.substr(std::string_view("--password-file=").size()));
    } else if (argument == "--search-index") {
      once(argument);
      command.search_index = true;
    } else if (argument == GEOMETRY_OPTION || argument.starts_with(std::string(GEOMETRY_OPTION) + "=")) {
      // Recorded under the bare name, so the form with "=" and the form with a separate value
      // count as the same option.
      once(GEOMETRY_OPTION);
      if (argument == GEOMETRY_OPTION && index + 1 >= arguments.size()) geometry_needed();
      command.window_geometry = parse_window_geometry(argument == GEOMETRY_OPTION
                                                          ? value_of(index)
                                                          : argument.substr(GEOMETRY_OPTION.size() + 1));
    } else {
      throw CommandLineError("unknown option " + printable(argument));
    }
  }
  if (command.password_file && !command.archive) {
    throw CommandLineError("--password-file is for an encrypted backup named with --archive");
  }
  return command;
}

std::string window_geometry_text(const WindowGeometry& geometry) {
  return std::to_string(geometry.x) + "," + std::to_string(geometry.y) + "," + std::to_string(geometry.width) + "," +
         std::to_string(geometry.height);
}

std::string_view version_text() { return "threadmere " THREADMERE_VERSION; }

std::string printable(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (size_t index = 0; index < text.size(); ++index) {
    const char character = text[index];
    // Unsigned, because char may be signed: a byte such as 0xC3 would then be negative and pass
    // for a control below 0x20.
    const auto code = static_cast<unsigned char>(character);
    const auto next = index + 1 < text.size() ? static_cast<unsigned char>(text[index + 1]) : 0;
    if (code == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080 to U+009F, which some terminals read as controls too.
      shown += "\\u00";
      shown += HEX[next >> 4];
      shown += HEX[next & 0xF];
      ++index;
    } else if (character == '\\') {
      shown += "\\\\";
    } else if (character == '\n') {
      shown += "\\n";
    } else if (character == '\r') {
      shown += "\\r";
    } else if (character == '\t') {
      shown += "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      shown += "\\x";
      shown += HEX[code >> 4];
      shown += HEX[code & 0xF];
    } else {
      shown += character;
    }
  }
  return shown;
}

}  // namespace threadmere
