// The generator's command line: what it accepts, its usage text, and the
// parse into a CommandLine. Bad input throws UsageError, whose message names
// the argument and what it needs.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "demo/archive_plan.h"
#include "demo/backup_encryption.h"

namespace threadmere::demo {

inline constexpr std::string_view USAGE =
    "usage: make_demo_archive (--output PATH | --ios-backup DIR) [--messages N] [--chats N]\n"
    "                         [--seed N] [--utc-offset HOURS] [--force] [--vcard FILE]\n"
    "                         [--ios-password-file FILE [--ios-rounds DPIC,ITER]]\n"
    "                         [--ios-messages-in-log N] [--ios-manifest-mbdb]\n"
    "  --output PATH       where to write the archive (refuses to replace a file without --force)\n"
    "  --ios-backup DIR    write the archive as an iPhone backup folder instead (or as well): Manifest.db,\n"
    "                      Manifest.plist, Info.plist, Status.plist, and sms.db and an address book of the\n"
    "                      archive's people under their hashed names; DIR must not exist or be empty\n"
    "  --ios-password-file FILE\n"
    "                      encrypt the backup as a phone does, with the password on FILE's first line\n"
    "  --ios-rounds DPIC,ITER\n"
    "                      the encrypted backup's PBKDF2 rounds (default 10000000,10000, a phone's;\n"
    "                      small counts make fast tests)\n"
    "  --ios-messages-in-log N\n"
    "                      leave the last N messages in sms.db-wal beside sms.db, as in a backup taken\n"
    "                      while Messages was writing\n"
    "  --ios-manifest-mbdb the backup is in the Manifest.mbdb format of iOS 9 and earlier\n"
    "  --vcard FILE        also write the address book's people as a vCard file\n"
    "  --messages N        rows in the message table (default 20000)\n"
    "  --chats N           number of chats (default messages/250, between 6 and 600)\n"
    "  --seed N            content seed (default 1); the same seed gives the same file\n"
    "  --utc-offset HOURS  local time zone of the daily rhythm, -12..14 (default 0)\n";

struct CommandLine {
  PlanOptions plan;
  std::filesystem::path output;  // empty: no chat.db
  std::filesystem::path ios_backup;  // empty: no backup
  std::filesystem::path vcard;  // empty: no vCard
  std::filesystem::path ios_password_file;  // empty: an unencrypted backup
  std::optional<BackupRounds> ios_rounds;
  uint64_t ios_messages_in_log = 0;
  bool ios_manifest_mbdb = false;
  bool force = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments after the program name; "--name value" and "--name=value" alike.
CommandLine parse_command_line(std::span<char*> arguments);

}  // namespace threadmere::demo
