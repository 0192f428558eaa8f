// The writer turns an ArchivePlan into a chat.db file: the schema, then the
// handles, the messages with their chat joins and attachments, the chats and
// the database properties, in one transaction; the indexes come last. It
// derives every column the plan does not hold from the record's seeds, so
// the same plan always gives the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "demo/archive_plan.h"

namespace threadmere::demo {

// What the writer wrote, for the one-line report.
struct Summary {
  uint64_t messages = 0, text_null = 0, text_and_body = 0, text_only = 0, no_body = 0;
  uint64_t reactions = 0, system_items = 0, attachment_messages = 0, attachments = 0, second_joins = 0;
  uint64_t from_me = 0, undated = 0, deleted = 0, edited = 0, unsent = 0;
};

// Writes the whole archive into a new SQLite file at path (anything there is
// written over); throws std::runtime_error on any SQLite failure, leaving the
// file for the caller to remove.
Summary write_archive(const ArchivePlan& plan, const std::filesystem::path& path);

std::string describe(const Summary& summary, const ArchivePlan& plan);

}  // namespace threadmere::demo
