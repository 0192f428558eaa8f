/*
 * Feeds tables of argument lists to the command-line parser and checks either the parsed fields or
 * the exact text of the error it throws. The lists carry no program name, so the first element is
 * already an argument. Accepted rows are compared field by field; refused rows must throw
 * CommandLineError with the expected message. Window geometry is also turned into text and parsed
 * back, and the escaping of text for a terminal is tested separately.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace threadmere {
namespace {

// The span borrows the vector's pointers and the vector borrows the characters, so both must
// outlive the call. A braced list passed straight in lives until the full expression ends.
CommandLine parse(const std::vector<const char*>& arguments) {
  return parse_command_line(std::span<const char* const>(arguments.data(), arguments.size()));
}

TEST(CommandLineTest, Accepted) {
  using Action = CommandLine::Action;
  const struct {
    std::vector<const char*> arguments;
    Action action;
    std::optional<std::filesystem::path> archive;
    // Rows that leave off the last members expect no search index and no password file, so a plain
    // path that switched either on would fail.
    bool search_index = false;
    std::optional<std::filesystem::path> password_file = std::nullopt;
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
      {{"--password-file", "-", "/m/Backup"}, Action::run, "/m/Backup", false, "-"},
      {{"--archive=/m/Backup", "--password-file=/run/pw"}, Action::run, "/m/Backup", false, "/run/pw"},
      {{"/m/Backup", "--password-file", "--help"}, Action::run, "/m/Backup", false, "--help"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    const CommandLine command = parse(c.arguments);
    EXPECT_EQ(command.action, c.action) << shown;
    EXPECT_EQ(command.archive, c.archive) << shown;
    EXPECT_EQ(command.search_index, c.search_index) << shown;
    EXPECT_EQ(command.password_file, c.password_file) << shown;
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
      {{"a.db"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.arguments).window_geometry, c.want) << c.arguments.back();
  }
  EXPECT_EQ(window_geometry_text({-5, 20, 1200, 800}), "-5,20,1200,800");
  const WindowGeometry round_trip{-32768, 32767, 1, 32767};
  const std::string text = window_geometry_text(round_trip);
  // The text begins with a minus sign and is passed as its own argument, so the parser must take
  // it as the value and not as an option. The named string keeps c_str() valid during the call.
  EXPECT_EQ(parse({"--window-geometry", text.c_str()}).window_geometry, round_trip);
}

TEST(CommandLineTest, Refused) {
  // The escape byte in the unknown option must come back as the four visible characters \x1b, so
  // that printing the error cannot clear a terminal.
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
      {{"--\x1b[2J"}, "unknown option --\\x1b[2J"},
      // --help and --version stand alone: anything beside them would be ignored without a word.
      {{"--version", "--help"}, "--version takes no other argument"},
      {{"--help", "--archive", "/m/chat.db"}, "--help takes no other argument"},
      {{"a.db", "--version"}, "--version takes no other argument"},
      {{"-h", "--search-index"}, "-h takes no other argument"},
      // An option given twice would quietly replace the first.
      {{"--search-index", "--search-index"}, "--search-index is given twice"},
      {{"--window-geometry", "1,1,1,1", "--window-geometry=2,2,2,2"}, "--window-geometry is given twice"},
      {{"a.db", "--password-file", "-", "--password-file=x"}, "--password-file is given twice"},
      {{"a.db", "--password-file"}, "--password-file needs a file, or - for standard input"},
      {{"a.db", "--password-file="}, "--password-file needs a file, or - for standard input"},
      {{"--password-file", "-"}, "--password-file is for an encrypted backup named with --archive"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.arguments);
      // Reached only when parse returns; the failure is recorded and the loop goes on to the next
      // row.
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const CommandLineError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// A path printed on a terminal stays one line and sends no control sequence.
TEST(CommandLineTest, PrintableText) {
  const struct { std::string given, shown; } cases[] = {
      {"/home/ann/Backup", "/home/ann/Backup"},
      {"/tmp/a\nthreadmere: forged line", "/tmp/a\\nthreadmere: forged line"},
      {"/tmp/\x1b]0;title\x07x", "/tmp/\\x1b]0;title\\x07x"},
      {"tab\there\r", "tab\\there\\r"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb1", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb1"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.given), c.shown) << c.shown;
}

TEST(CommandLineTest, RefusesAWindowGeometryOutOfShapeOrRange) {
  // Besides wrong counts and sizes, the list holds values a lenient number reader would let
  // through: a space after a comma, a leading plus, a trailing comma, and 99999999999, which
  // overflows 32 bits.
  for (const char* value : {"", "10,20,1200", "10,20,1200,800,5", "10,20,0,800", "10,20,1200,-1", "32768,0,10,10",
                            "0,-32769,10,10", "0,0,32768,10", "a,b,c,d", "1, 2,3,4", "+1,2,3,4", "1,2,3,4,",
                            "1,,3,4", "99999999999,0,1,1"}) {
    for (const bool joined : {false, true}) {
      // Kept in a named string because the joined form stores a pointer into it. With the empty
      // value the two forms are --window-geometry= and a separate empty argument, and both must
      // give the same message.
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
