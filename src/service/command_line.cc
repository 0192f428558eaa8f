#include "service/command_line.h"

#include <string>

namespace threadmere {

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
    } else {
      throw CommandLineError("unknown option " + std::string(argument));
    }
  }
  return command;
}

std::string_view version_text() { return "threadmere " THREADMERE_VERSION; }

}  // namespace threadmere
