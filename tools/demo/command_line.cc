/*
 * Turns the program's arguments into a CommandLine in one pass from left to right, then checks the
 * options against each other once all of them are known, so their order on the line does not
 * matter. Numbers go through parse_number, which holds each to its range. An option given twice
 * keeps its last value, and the first check that fails ends the parse with a UsageError.
 */
#include "demo/command_line.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace threadmere::demo {
namespace {

inline constexpr uint64_t MAX_MESSAGES = 50'000'000;
inline constexpr uint64_t MAX_CHATS = 20'000;
// What a reader accepts at most; phones use 10,000,000 and 10,000.
inline constexpr uint32_t MAX_PASSCODE_ROUNDS = 100'000'000;
inline constexpr uint32_t MAX_KEY_ROUNDS = 10'000'000;

// from_chars skips no leading space and stops at the first character that is not part of the
// number, so the end check is what refuses "12x", which parses as 12. Empty text and values too
// large for Number come back as an error.
template <typename Number>
Number parse_number(std::string_view name, std::string_view text, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(name) + " needs a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", got \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

CommandLine parse_command_line(std::span<char*> arguments) {
  CommandLine options;

  for (size_t index = 0; index < arguments.size(); ++index) {
    std::string_view argument = arguments[index];
    std::optional<std::string_view> inline_value;
    // Only the first equals sign splits, so --output=a=b gives the value a=b.
    if (const size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
      inline_value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
    }
    // Call this at most once per argument: without an inline value it moves index on, so that the
    // loop skips the value. The next argument is taken as it stands, which lets --utc-offset -5
    // work.
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (index + 1 >= arguments.size()) throw UsageError(std::string(argument) + " needs a value");
      return arguments[++index];
    };
    if (argument == "--output") {
      options.output = std::string(value());
    } else if (argument == "--ios-backup") {
      options.ios_backup = std::string(value());
    } else if (argument == "--vcard") {
      options.vcard = std::string(value());
      // An empty path means "no vCard" in CommandLine, so --vcard= would otherwise be ignored in
      // silence.
      if (options.vcard.empty()) throw UsageError("--vcard needs a path");
    } else if (argument == "--ios-password-file") {
      options.ios_password_file = std::string(value());
      if (options.ios_password_file.empty()) throw UsageError("--ios-password-file needs a path");
    } else if (argument == "--ios-rounds") {
      const std::string_view text = value();
      // "250,10" gives 250 and 10. In "1,2,3" the second half is "2,3", which parse_number
      // refuses.
      const size_t comma = text.find(',');
      if (comma == std::string_view::npos) throw UsageError("--ios-rounds needs DPIC,ITER, got \"" + std::string(text) + "\"");
      options.ios_rounds = BackupRounds{
          .passcode_iterations = parse_number<uint32_t>("--ios-rounds DPIC", text.substr(0, comma), 1, MAX_PASSCODE_ROUNDS),
          .iterations = parse_number<uint32_t>("--ios-rounds ITER", text.substr(comma + 1), 1, MAX_KEY_ROUNDS)};
    } else if (argument == "--ios-messages-in-log") {
      options.ios_messages_in_log = parse_number<uint64_t>(argument, value(), 1, MAX_MESSAGES);
    } else if (argument == "--ios-manifest-mbdb" && !inline_value) {
      options.ios_manifest_mbdb = true;
    } else if (argument == "--messages") {
      options.plan.messages = parse_number<uint64_t>(argument, value(), 0, MAX_MESSAGES);
    } else if (argument == "--chats") {
      options.plan.chats = parse_number<uint64_t>(argument, value(), 1, MAX_CHATS);
    } else if (argument == "--seed") {
      options.plan.seed = parse_number<uint64_t>(argument, value(), 0, UINT64_MAX);
    } else if (argument == "--utc-offset") {
      options.plan.utc_offset_hours = parse_number<int64_t>(argument, value(), -12, 14);
    } else if (argument == "--force" && !inline_value) {
      options.force = true;
    } else {
      // argument may have lost its =value by now, so the message quotes the text as typed.
      throw UsageError("unknown argument \"" + std::string(arguments[index]) + "\"");
    }
  }
  if (options.output.empty() && options.ios_backup.empty()) throw UsageError("--output or --ios-backup is required");
  // A log count of 0 can stand for "not given" because the parse accepts no less than 1.
  const bool backup_options = !options.ios_password_file.empty() || options.ios_rounds ||
                              options.ios_messages_in_log > 0 || options.ios_manifest_mbdb;
  if (backup_options && options.ios_backup.empty()) {
    throw UsageError("--ios-password-file, --ios-rounds, --ios-messages-in-log and --ios-manifest-mbdb need --ios-backup");
  }
  if (options.ios_rounds && options.ios_password_file.empty()) throw UsageError("--ios-rounds needs --ios-password-file");
  // write_ios_backup encrypts files while it fills Manifest.db, a step the old format does not
  // have.
  if (!options.ios_password_file.empty() && options.ios_manifest_mbdb) {
    throw UsageError("--ios-password-file and --ios-manifest-mbdb cannot be combined");
  }
  return options;
}

}  // namespace threadmere::demo
