// Runs one of the Python route oracles under tests/service/oracles on a
// database, replays every request it lists against the real server, and
// reports each answer that differs: the route, the status, a header, or the
// first differing byte of the body (with the JSON field or CSV cell there).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "contracts/json_text.h"
#include "support/demo_archive.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere::testing::oracle {

struct Expected {
  std::string target;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The oracles read legacy dates with the ISO 8601 forms that CPython accepts
// from 3.11 on.
inline constexpr const char* PYTHON_NEEDED = "the oracles need python3 3.11 or later with sqlite3 (tools/setup.sh)";
inline bool python_available() {
  static const bool available =
      std::system("python3 -c 'import sqlite3, sys; sys.exit(sys.version_info < (3, 11))' >/dev/null 2>&1") == 0;
  return available;
}

inline std::string oracle_path(const std::string& script) {
  return std::string(THREADMERE_SOURCE_DIR) + "/tests/service/oracles/" + script;
}

// Runs a command and returns what it wrote to standard output, or nullopt
// when it could not run or failed.
inline std::optional<std::string> run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, got);
  const int status = ::pclose(pipe.release());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Parses the blocks the oracles print (framing described in cases.py).
inline std::vector<Expected> parse_blocks(const std::string& text) {
  std::vector<Expected> blocks;
  size_t at = 0;
  auto line = [&]() {
    const size_t end = text.find('\n', at);
    std::string result = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return result;
  };
  while (at < text.size()) {
    Expected block;
    std::string head = line();
    if (head.rfind("@@ ", 0) != 0) throw std::runtime_error("oracle output out of step: " + head);
    block.target = head.substr(3);
    block.status = std::stoi(line().substr(7));
    while (true) {
      std::string next = line();
      if (next.rfind("header ", 0) == 0) {
        const size_t colon = next.find(": ");
        block.headers.emplace_back(next.substr(7, colon - 7), next.substr(colon + 2));
        continue;
      }
      const size_t length = std::stoul(next.substr(5));
      block.body = text.substr(at, length);
      at += length + 1;
      break;
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// The first JSON path at which two documents differ, or empty.
inline std::string json_difference(const JsonValue& want, const JsonValue& got, const std::string& path) {
  if (want.type() != got.type()) return path + " (" + want.type_name() + " vs " + got.type_name() + ")";
  if (want.is_object()) {
    auto w = want.begin();
    auto g = got.begin();
    for (; w != want.end() && g != got.end(); ++w, ++g) {
      if (w.key() != g.key()) return path + " key " + w.key() + " vs " + g.key();
      std::string inner = json_difference(w.value(), g.value(), path + "." + w.key());
      if (!inner.empty()) return inner;
    }
    if (w != want.end() || g != got.end()) return path + " (field count)";
    return "";
  }
  if (want.is_array()) {
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
      std::string inner = json_difference(want[i], got[i], path + "[" + std::to_string(i) + "]");
      if (!inner.empty()) return inner;
    }
    if (want.size() != got.size()) {
      return path + " (length " + std::to_string(want.size()) + " vs " + std::to_string(got.size()) + ")";
    }
    return "";
  }
  if (want != got) return path + " = " + want.dump() + " vs " + got.dump();
  return "";
}

// Line and cell (both from 1) of a byte offset in CSV text.
inline std::string csv_position(const std::string& text, size_t offset) {
  size_t line = 1, cell = 1;
  bool quoted_field = false;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted_field = !quoted_field;
    if (quoted_field) continue;
    if (c == ',') ++cell;
    if (c == '\n') ++line, cell = 1;
  }
  return "line " + std::to_string(line) + ", cell " + std::to_string(cell);
}

inline std::string describe_difference(const std::string& want, const std::string& got, bool csv) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const size_t from = at < 40 ? 0 : at - 40;
  std::ostringstream out;
  out << "first differing byte " << at << " (oracle " << want.size() << " bytes, server " << got.size() << ")";
  if (csv) out << ", " << csv_position(want, at);
  out << "\n  oracle: ..." << want.substr(from, 120) << "\n  server: ..." << got.substr(from, 120);
  if (!csv) {
    try {
      const std::string field = json_difference(JsonValue::parse(want), JsonValue::parse(got), "$");
      if (!field.empty()) out << "\n  field: " << field;
    } catch (const std::exception&) {
    }
  }
  return out.str();
}

// Replays every block and reports mismatches; returns how many differed.
inline int replay(TestServer& server, const std::vector<Expected>& blocks, int report_at_most = 25) {
  int differing = 0;
  httplib::Client client = server.client();
  client.set_url_encode(false);  // the oracles write targets already encoded
  for (const Expected& want : blocks) {
    // "@@ POST /path" names its method; a bare path is a GET.
    std::string method = "GET";
    std::string target = want.target;
    if (const size_t blank = target.find(' '); blank != std::string::npos && target[0] != '/') {
      method = target.substr(0, blank);
      target = target.substr(blank + 1);
    }
    httplib::Result result = method == "HEAD"   ? client.Head(target)
                             : method == "POST" ? client.Post(target, "", "text/plain")
                                                : client.Get(target);
    if (!result) {
      ADD_FAILURE() << want.target << ": no answer";
      ++differing;
      continue;
    }
    std::ostringstream problems;
    if (result->status != want.status) problems << "status " << want.status << " vs " << result->status << "; ";
    for (const auto& [name, value] : want.headers) {
      const std::string got = result->get_header_value(name);
      if (got != value) problems << name << " \"" << value << "\" vs \"" << got << "\"; ";
    }
    if (result->body != want.body) {
      const bool csv = result->get_header_value("Content-Type").rfind("text/csv", 0) == 0;
      problems << describe_difference(want.body, result->body, csv);
    }
    if (problems.tellp() > 0) {
      if (++differing <= report_at_most) ADD_FAILURE() << method << " " << target << "\n  " << problems.str();
    }
  }
  if (differing > report_at_most) ADD_FAILURE() << differing << " answers differ in all; the first are shown";
  return differing;
}


// Builds the awkward fixture with the Python builder (copying a few real
// archived bodies from the demo archive).
// With minimal, the tables have only the columns and tables the store needs.
inline std::optional<std::filesystem::path> build_fixture(const TemporaryDirectory& directory, bool minimal = false) {
  const std::filesystem::path database = directory.path() / "awkward.db";
  std::string command = "python3 -B " + quoted(oracle_path("fixture.py")) + (minimal ? " --minimal " : " ") +
                        quoted(database.string());
  command += " " + quoted(demo_archive().string());
  if (!run(command)) return std::nullopt;
  return database;
}

// Runs oracles/<script> on the database in the given zone and replays what it
// expects against the real server. mode: "demo" for a large archive, "brief"
// for the requests that depend on the time zone only (every zone after the
// first). prepare adds to the application what the script covers beyond it.
inline void expect_routes_match(const std::string& script, const std::filesystem::path& database, const char* zone,
                                const std::string& mode, const std::function<void(HttpApp&)>& prepare = {}) {
  ScopedTimeZone scoped(zone);
  SCOPED_TRACE(zone);
  const std::string command =
      "python3 -B " + quoted(oracle_path(script)) + " " + quoted(database.string()) + " " + mode;
  const std::optional<std::string> output = run(command);
  ASSERT_TRUE(output) << "the oracle failed: " << command;
  const std::vector<Expected> blocks = parse_blocks(*output);
  ASSERT_GT(blocks.size(), 20u);
  Archive archive(database);
  TestServer server(archive);
  if (prepare) prepare(server.app());
  EXPECT_EQ(replay(server, blocks), 0) << blocks.size() << " requests";
}

}  // namespace threadmere::testing::oracle
