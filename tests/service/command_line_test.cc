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
    bool search_index = false;
  } cases[] = {
      {{}, Action::run, std::nullopt},
      {{"--search-index"}, Action::run, std::nullopt, true},
      {{"--search-index", "/m/chat.db"}, Action::run, "/m/chat.db", true},
      {{"--", "--search-index"}, Action::run, "--search-index"},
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
    EXPECT_EQ(command.search_index, c.search_index) << shown;
  }
}

TEST(CommandLineTest, WindowGeometry) {
  const struct {
    std::vector<const char*> arguments;
    std::optional<WindowGeometry> want;
  } cases[] = {
      {{"--window-geometry", "10,20,1200,800"}, WindowGeometry{10, 20, 1200, 800}},
      {{"--window-geometry=-5,-32768,1,32767"}, WindowGeometry{-5, -32768, 1, 32767}},
      {{"--archive", "a.db", "--window-geometry", "0,0,640,480"}, WindowGeometry{0, 0, 640, 480}},
      {{"--window-geometry", "1,1,1,1", "--window-geometry", "2,2,2,2"}, WindowGeometry{2, 2, 2, 2}},
      {{"a.db"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.arguments).window_geometry, c.want) << c.arguments.back();
  }
  EXPECT_EQ(window_geometry_text({-5, 20, 1200, 800}), "-5,20,1200,800");
  const WindowGeometry round_trip{-32768, 32767, 1, 32767};
  const std::string text = window_geometry_text(round_trip);
  EXPECT_EQ(parse({"--window-geometry", text.c_str()}).window_geometry, round_trip);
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

TEST(CommandLineTest, RefusesAWindowGeometryOutOfShapeOrRange) {
  for (const char* value : {"", "10,20,1200", "10,20,1200,800,5", "10,20,0,800", "10,20,1200,-1", "32768,0,10,10",
                            "0,-32769,10,10", "0,0,32768,10", "a,b,c,d", "1, 2,3,4", "+1,2,3,4", "1,2,3,4,",
                            "1,,3,4", "99999999999,0,1,1"}) {
    for (const bool joined : {false, true}) {
      const std::string option = std::string("--window-geometry=") + value;
      const std::vector<const char*> arguments =
          joined ? std::vector<const char*>{option.c_str()} : std::vector<const char*>{"--window-geometry", value};
      try {
        parse(arguments);
        ADD_FAILURE() << "'" << value << "' accepted";
      } catch (const CommandLineError& error) {
        EXPECT_STREQ(error.what(), "--window-geometry needs X,Y,WIDTH,HEIGHT in pixels") << value;
      }
    }
  }
  // The option without its value, last on the line.
  EXPECT_THROW(parse({"a.db", "--window-geometry"}), CommandLineError);
}

}  // namespace
}  // namespace threadmere
