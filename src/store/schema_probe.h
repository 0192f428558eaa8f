// What one Messages database holds beyond the columns every version has: the
// schema probe reads "PRAGMA table_info(message)" and sqlite_master and
// answers with the SQL fragments that stand for each optional column or
// table (a neutral constant where it is missing), so that every query runs
// on old and new databases alike. The fragments name the message row by the
// table name or alias the probe is given ("message" unless told otherwise),
// so a query that reads two message rows at once probes once per alias.
// SchemaFragments is a plain value; the probe runs on the connection it is
// given, from that connection's thread.
#pragma once

#include <string>
#include <string_view>

#include "store/sqlite_handle.h"

namespace threadmere {

struct SchemaFragments {
  std::string attributed_body;        // "message.attributedBody" or "NULL"
  std::string cached_attachment_flag;
  std::string joined_attachment_test;
  std::string reaction_type;          // "COALESCE(message.associated_message_type, 0)" or "0"
  std::string system_type;
  std::string service;
  std::string room_names;
  std::string guid;                   // "message.guid" or "NULL"
  std::string associated_guid;        // the reaction's target, "p:<part>/<guid>" or "bp:<guid>"; or "NULL"
  std::string associated_emoji;       // an emoji reaction's emoji, or "NULL"
  std::string reply_to_guid;          // "message.thread_originator_guid" or "NULL"
  std::string date_edited;            // "COALESCE(message.date_edited, 0)" or "0"
  std::string date_retracted;         // "COALESCE(message.date_retracted, 0)" or "0"

  // "<reaction> = 0 AND <system> = 0 AND (<has something to show>)"
  std::string candidate_condition() const;
  // Whether reaction rows can name their targets at all: the type, the
  // target's guid and the message guid are all stored.
  bool has_reactions() const { return reaction_type != "0" && associated_guid != "NULL" && guid != "NULL"; }
};

// table: how the query names the message row. Throws DatabaseError.
SchemaFragments probe_schema(sqlite3* db, std::string_view table = "message");

// Whether an index of the message table starts with this column, compared
// as stored (binary collation): a range of that column is then a seek.
// Throws DatabaseError.
bool message_column_is_indexed(sqlite3* db, std::string_view column);

}  // namespace threadmere
