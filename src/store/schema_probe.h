// What one Messages database holds beyond the columns every version has: the
// schema probe reads "PRAGMA table_info(message)" and sqlite_master and
// answers with the SQL fragments that stand for each optional column or
// table (a neutral constant where it is missing), so that every query runs
// on old and new databases alike. SchemaFragments is a plain value; the probe
// runs on the connection it is given, from that connection's thread.
#pragma once

#include <string>

#include "store/sqlite_handle.h"

namespace threadmere {

struct SchemaFragments {
  std::string attributed_body;        // "message.attributedBody" or "NULL"
  std::string cached_attachment_flag;
  std::string joined_attachment_test;
  std::string reaction_type;
  std::string system_type;
  std::string service;
  std::string room_names;

  // "<reaction> = 0 AND <system> = 0 AND (<has something to show>)"
  std::string candidate_condition() const;
};

// Throws DatabaseError.
SchemaFragments probe_schema(sqlite3* db);

}  // namespace threadmere
