#include "service/command_line.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

namespace threadmere {
namespace {

constexpr std::string_view GEOMETRY_OPTION = "--window-geometry";

[[noreturn]] void geometry_needed() {
  throw CommandLineError(std::string(GEOMETRY_OPTION) + " needs X,Y,WIDTH,HEIGHT in pixels");
}

bool parse_bounded(std::string_view text, int low, int high, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty() && value >= low && value <= high;
}

WindowGeometry parse_window_geometry(std::string_view text) {
  WindowGeometry geometry;
  int* const fields[] = {&geometry.x, &geometry.y, &geometry.width, &geometry.height};
  for (size_t field = 0; field < std::size(fields); ++field) {
    const size_t comma = field + 1 < std::size(fields) ? text.find(',') : text.size();
    const bool position = field < 2;
    if (comma == std::string_view::npos ||
        !parse_bounded(text.substr(0, comma), position ? MIN_WINDOW_POSITION : 1,
                       position ? MAX_WINDOW_POSITION : MAX_WINDOW_SIZE, *fields[field])) {
      geometry_needed();
    }
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return geometry;
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> arguments) {
  CommandLine command;
  auto take_archive = [&](std::string_view path) {
    if (command.archive) throw CommandLineError("only one archive can be opened at a time");
    if (path.empty()) throw CommandLineError("--archive needs a path");
    command.archive = std::filesystem::path(std::string(path));
  };
  bool options_ended = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index] != nullptr ? arguments[index] : "";
    if (options_ended || !argument.starts_with("-") || argument == "-") {
      take_archive(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      command.action = CommandLine::Action::help;
    } else if (argument == "--version") {
      if (command.action != CommandLine::Action::help) command.action = CommandLine::Action::version;
    } else if (argument == "--archive") {
      if (index + 1 >= arguments.size()) throw CommandLineError("--archive needs a path");
      take_archive(arguments[++index] != nullptr ? arguments[index] : "");
    } else if (argument.starts_with("--archive=")) {
      take_archive(argument.substr(std::string_view("--archive=").size()));
    } else if (argument == "--search-index") {
      command.search_index = true;
    } else if (argument == GEOMETRY_OPTION) {
      if (index + 1 >= arguments.size()) geometry_needed();
      command.window_geometry = parse_window_geometry(arguments[++index] != nullptr ? arguments[index] : "");
    } else if (argument.starts_with(std::string(GEOMETRY_OPTION) + "=")) {
      command.window_geometry = parse_window_geometry(argument.substr(GEOMETRY_OPTION.size() + 1));
    } else {
      throw CommandLineError("unknown option " + std::string(argument));
    }
  }
  return command;
}

std::string window_geometry_text(const WindowGeometry& geometry) {
  return std::to_string(geometry.x) + "," + std::to_string(geometry.y) + "," + std::to_string(geometry.width) + "," +
         std::to_string(geometry.height);
}

std::string_view version_text() { return "threadmere " THREADMERE_VERSION; }

}  // namespace threadmere
