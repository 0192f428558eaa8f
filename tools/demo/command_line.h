// The generator's command line: what it accepts, its usage text, and the
// parse into a CommandLine. Bad input throws UsageError, whose message names
// the argument and what it needs.
#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>

#include "demo/archive_plan.h"

namespace threadmere::demo {

inline constexpr std::string_view USAGE =
    "usage: make_demo_archive --output PATH [--messages N] [--chats N] [--seed N]\n"
    "                         [--utc-offset HOURS] [--vcard PATH] [--force]\n"
    "  --output PATH       where to write the archive (refuses to replace a file without --force)\n"
    "  --messages N        rows in the message table (default 20000)\n"
    "  --chats N           number of chats (default messages/250, between 6 and 600)\n"
    "  --seed N            content seed (default 1); the same seed gives the same file\n"
    "  --utc-offset HOURS  local time zone of the daily rhythm, -12..14 (default 0)\n"
    "  --vcard PATH        also write the archive's people as an address book (vCard 3.0)\n";

struct CommandLine {
  PlanOptions plan;
  std::filesystem::path output;
  std::filesystem::path vcard;  // empty: no address book
  bool force = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments after the program name; "--name value" and "--name=value" alike.
CommandLine parse_command_line(std::span<char*> arguments);

}  // namespace threadmere::demo
