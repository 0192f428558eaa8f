// make_demo_archive writes an invented Messages database (chat.db) with the
// schema of recent macOS releases, for demos, manual checks and benchmarks.
// Every byte follows from the arguments: the generator reads no clock, no
// locale and no library random source, so one seed always gives one archive.
// How an archive is planned and written: tools/demo/README.md.
//
//   make_demo_archive (--output PATH | --ios-backup DIR) [--messages N] [--chats N]
//                     [--seed N] [--utc-offset HOURS] [--force] [--vcard FILE]
//                     [--ios-password-file FILE [--ios-rounds DPIC,ITER]]
//                     [--ios-messages-in-log N] [--ios-manifest-mbdb]
//
// The file is built under PATH.partial and renamed into place at the end, so
// a failed run never leaves a half-written archive behind; a backup folder
// likewise under DIR.partial.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "demo/command_line.h"
#include "demo/ios_backup.h"
#include "demo/planner.h"
#include "demo/writer.h"

namespace {

using namespace threadmere::demo;

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

// A stale -wal or -journal beside the target would be replayed into the new file.
std::vector<std::filesystem::path> database_companions(const std::filesystem::path& output) {
  return {output, with_suffix(output, "-wal"), with_suffix(output, "-shm"), with_suffix(output, "-journal")};
}

// What is in the way of the outputs; empty when nothing is, or --force says to replace it.
std::optional<std::filesystem::path> in_the_way(const CommandLine& options) {
  if (options.force) return std::nullopt;
  std::error_code status;
  if (!options.output.empty()) {
    for (const auto& path : database_companions(options.output)) {
      if (std::filesystem::exists(path, status)) return path;
    }
  }
  if (!options.ios_backup.empty() && std::filesystem::exists(options.ios_backup, status) &&
      !std::filesystem::is_empty(options.ios_backup, status)) {
    return options.ios_backup;
  }
  if (!options.vcard.empty() && std::filesystem::exists(options.vcard, status)) return options.vcard;
  return std::nullopt;
}

void write_database(const CommandLine& options, const ArchivePlan& plan, std::chrono::steady_clock::time_point started) {
  const std::filesystem::path partial = with_suffix(options.output, ".partial");
  try {
    for (const auto& stale : {partial, with_suffix(partial, "-journal")}) std::filesystem::remove(stale);
    const Summary summary = write_archive(plan, partial);
    const auto companions = database_companions(options.output);
    for (size_t index = 1; index < companions.size(); ++index) std::filesystem::remove(companions[index]);
    std::filesystem::rename(partial, options.output);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("wrote %s in %.2f s: %s\n", options.output.c_str(), seconds, describe(summary, plan).c_str());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

// The first line of the file, without its line end. A demo password is no
// one's secret, but it still stays off the command line.
std::string read_password(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string line;
  if (!stream || !std::getline(stream, line)) throw std::runtime_error("cannot read a password from " + file.string());
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error(file.string() + " holds an empty password");
  return line;
}

void write_backup(const CommandLine& options, const ArchivePlan& plan, std::chrono::steady_clock::time_point started) {
  const std::filesystem::path& folder = options.ios_backup;
  IosBackupOptions backup;
  backup.rounds = options.ios_rounds.value_or(BackupRounds{});
  backup.messages_in_log = options.ios_messages_in_log;
  backup.old_manifest = options.ios_manifest_mbdb;
  if (!options.ios_password_file.empty()) backup.password = read_password(options.ios_password_file);
  const std::filesystem::path partial = with_suffix(folder, ".partial");
  try {
    std::filesystem::remove_all(partial);
    const Summary summary = write_ios_backup(plan, partial, backup);
    std::filesystem::remove_all(folder);
    std::filesystem::rename(partial, folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("wrote backup %s in %.2f s: %s\n", folder.c_str(), seconds, describe(summary, plan).c_str());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(partial, ignored);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> arguments(argv + 1, static_cast<size_t>(std::max(argc - 1, 0)));
  if (arguments.size() == 1 && (std::string_view(arguments[0]) == "--help" || std::string_view(arguments[0]) == "-h")) {
    std::fputs(std::string(USAGE).c_str(), stdout);
    return 0;
  }
  CommandLine options;
  try {
    options = parse_command_line(arguments);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "make_demo_archive: %s\n%s", error.what(), std::string(USAGE).c_str());
    return 2;
  }
  if (const auto blocking = in_the_way(options)) {
    std::fprintf(stderr, "make_demo_archive: %s exists; pass --force to replace it\n", blocking->c_str());
    return 1;
  }

  const auto started = std::chrono::steady_clock::now();
  try {
    const ArchivePlan plan = plan_archive(options.plan);
    if (!options.output.empty()) write_database(options, plan, started);
    if (!options.ios_backup.empty()) write_backup(options, plan, started);
    if (!options.vcard.empty()) {
      write_vcard(plan, options.vcard);
      std::printf("wrote %s\n", options.vcard.c_str());
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_demo_archive: %s\n", error.what());
    return 1;
  }
}
