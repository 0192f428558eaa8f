// make_demo_archive writes an invented Messages database (chat.db) with the
// schema of recent macOS releases, for demos, manual checks and benchmarks.
// Every byte follows from the arguments: the generator reads no clock, no
// locale and no library random source, so one seed always gives one archive.
// How an archive is planned and written: tools/demo/README.md.
//
//   make_demo_archive --output PATH [--messages N] [--chats N] [--seed N]
//                     [--utc-offset HOURS] [--vcard PATH] [--force]
//
// The file is built under PATH.partial and renamed into place at the end, so
// a failed run never leaves a half-written archive behind. --vcard writes the
// archive's people as an address book the same way.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "demo/address_book.h"
#include "demo/command_line.h"
#include "demo/planner.h"
#include "demo/writer.h"

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace threadmere::demo;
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

  // A stale -wal or -journal beside the target would be replayed into the new file.
  const std::filesystem::path partial = with_suffix(options.output, ".partial");
  const std::filesystem::path companions[] = {
      options.output,
      with_suffix(options.output, "-wal"),
      with_suffix(options.output, "-shm"),
      with_suffix(options.output, "-journal"),
  };
  std::error_code status;
  std::vector<std::filesystem::path> targets(std::begin(companions), std::end(companions));
  if (!options.vcard.empty()) targets.push_back(options.vcard);
  for (const auto& path : targets) {
    if (!std::filesystem::exists(path, status)) continue;
    if (!options.force) {
      std::fprintf(stderr, "make_demo_archive: %s exists; pass --force to replace it\n", path.c_str());
      return 1;
    }
  }

  const std::filesystem::path vcard_partial = with_suffix(options.vcard, ".partial");
  const auto started = std::chrono::steady_clock::now();
  try {
    for (const auto& stale : {partial, with_suffix(partial, "-journal")}) std::filesystem::remove(stale);
    const ArchivePlan plan = plan_archive(options.plan);
    const Summary summary = write_archive(plan, partial);
    if (!options.vcard.empty()) {
      std::ofstream book(vcard_partial, std::ios::binary | std::ios::trunc);
      book << address_book_of(plan);
      book.close();
      if (!book) throw std::runtime_error("cannot write " + vcard_partial.string());
    }
    for (size_t index = 1; index < std::size(companions); ++index) std::filesystem::remove(companions[index]);
    std::filesystem::rename(partial, options.output);
    if (!options.vcard.empty()) std::filesystem::rename(vcard_partial, options.vcard);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("wrote %s in %.2f s: %s\n", options.output.c_str(), seconds, describe(summary, plan).c_str());
    return 0;
  } catch (const std::exception& error) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (!options.vcard.empty()) std::filesystem::remove(vcard_partial, ignored);
    std::fprintf(stderr, "make_demo_archive: %s\n", error.what());
    return 1;
  }
}
