// Serving the page's files from fixed roots. A requested path that starts
// with "/" or whose ".." segments climb above its root is refused before any
// file is looked at, and a file whose real path (symbolic links resolved)
// lies outside the real path of its root is refused before it is opened:
// nothing outside the roots is ever read. Nothing is kept between calls;
// thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace threadmere {

// True when the relative path stays inside whatever root it is joined to.
bool stays_inside_root(std::string_view relative_path);

// The content type for a file name's extension ("text/html; charset=utf-8").
std::string content_type_for(const std::filesystem::path& file);

struct StaticFile {
  std::string content_type;
  std::string bytes;
};

struct StaticLookup {
  enum class Outcome { served, missing, outside_root };
  Outcome outcome = Outcome::missing;
  StaticFile file;  // when served
};

// The file from the first root that has it as a regular file; outside_root
// when that file really lives elsewhere. The caller has checked stays_inside_root.
StaticLookup read_static_file(const std::vector<std::filesystem::path>& roots, std::string_view relative_path);

}  // namespace threadmere
