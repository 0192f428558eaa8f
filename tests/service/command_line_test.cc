#include "service/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace threadmere {
namespace {

CommandLine parse(const std::vector<const char*>& arguments) {
  return parse_command_line(std::span<const char* const>(arguments.data(), arguments.size()));
}

TEST(CommandLineTest, Accepted) {
  using Action = CommandLine::Action;
  const struct {
    std::vector<const char*> arguments;
    Action action;
    std::optional<std::filesystem::path> archive;
  } cases[] = {
      {{}, Action::run, std::nullopt},
      {{"--archive", "/m/chat.db"}, Action::run, "/m/chat.db"},
      {{"--archive=/m/chat.db"}, Action::run, "/m/chat.db"},
      {{"--archive", "--help"}, Action::run, "--help"},  // the value is taken as it stands
      {{"/m/Backup"}, Action::run, "/m/Backup"},        // as a file manager passes it
      {{"relative/sms.db"}, Action::run, "relative/sms.db"},
      {{"--", "-odd name.db"}, Action::run, "-odd name.db"},
      {{"-"}, Action::run, "-"},
      {{"--help"}, Action::help, std::nullopt},
      {{"-h"}, Action::help, std::nullopt},
      {{"--version"}, Action::version, std::nullopt},
      {{"--version", "--help"}, Action::help, std::nullopt},
      {{"--help", "--archive", "/m/chat.db"}, Action::help, "/m/chat.db"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    const CommandLine command = parse(c.arguments);
    EXPECT_EQ(command.action, c.action) << shown;
    EXPECT_EQ(command.archive, c.archive) << shown;
  }
}

TEST(CommandLineTest, Refused) {
  const struct {
    std::vector<const char*> arguments;
    const char* message;
  } cases[] = {
      {{"--archive"}, "--archive needs a path"},
      {{"--archive="}, "--archive needs a path"},
      {{"--archive", ""}, "--archive needs a path"},
      {{"--archive", "a.db", "b.db"}, "only one archive can be opened at a time"},
      {{"a.db", "--archive=b.db"}, "only one archive can be opened at a time"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"-v"}, "unknown option -v"},
      {{"--archives=a.db"}, "unknown option --archives=a.db"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.arguments);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const CommandLineError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace threadmere
