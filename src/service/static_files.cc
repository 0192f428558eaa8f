/*
 * Looks up a requested relative path under a list of roots and returns the bytes with a content
 * type. The check on the path's text needs no disk access and comes first, made by the caller; the
 * lookup then resolves links and compares real paths. Roots are tried in order, and a candidate
 * that resolves outside its root ends the search.
 */
#include "service/static_files.h"

#include <fstream>
#include <iterator>
#include <map>

namespace threadmere {
namespace {

// Both paths are canonical: compared element by element, not as text, so
// that "/srv/page" does not contain "/srv/pages/x".
bool is_strictly_inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  // Walks both paths in step: for root /srv/page, the file /srv/page/a.js has "a.js" left over and
  // passes, while /srv/page itself has nothing left and fails.
  auto file_part = file.begin();
  for (const auto& root_part : root) {
    if (file_part == file.end() || *file_part != root_part) return false;
    ++file_part;
  }
  return file_part != file.end();
}

}  // namespace

bool stays_inside_root(std::string_view relative_path) {
  if (relative_path.empty() || relative_path.front() == '/' || relative_path.find('\0') != std::string_view::npos) {
    return false;
  }
  // Counts how many folders below the root the path has reached. "a/../b" goes 1, 0, 1 and passes;
  // "a/../../b" goes 1, 0, -1 and is refused at once, even though a later segment would climb
  // back. Empty segments and "." leave the depth alone.
  int depth = 0;
  while (true) {
    const size_t slash = relative_path.find('/');
    const std::string_view segment = relative_path.substr(0, slash);
    if (segment == "..") {
      if (--depth < 0) return false;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) return true;
    relative_path.remove_prefix(slash + 1);
  }
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> TYPES = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"},           {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
      {".ico", "image/vnd.microsoft.icon"},   {".webp", "image/webp"},
      {".woff2", "font/woff2"},               {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The extension includes its dot and is matched exactly as spelled; a name without one falls
  // back to the generic binary type.
  auto found = TYPES.find(file.extension().string());
  return found == TYPES.end() ? "application/octet-stream" : found->second;
}

StaticLookup read_static_file(const std::vector<std::filesystem::path>& roots, std::string_view relative_path) {
  for (const auto& root : roots) {
    // Dots are resolved on the text, as the request named them, not through the folders on disk.
    const std::filesystem::path candidate = root / std::filesystem::path(std::string(relative_path)).lexically_normal();
    std::error_code error;
    const std::filesystem::path real_file = std::filesystem::canonical(candidate, error);
    if (error) continue;  // nothing there
    const std::filesystem::path real_root = std::filesystem::canonical(root, error);
    // Refuses outright instead of trying the next root. A path such as "." that resolves to the
    // root itself also ends here.
    if (error || !is_strictly_inside(real_file, real_root)) return {StaticLookup::Outcome::outside_root, {}};
    if (!std::filesystem::is_regular_file(real_file, error)) continue;
    std::ifstream input(real_file, std::ios::binary);
    if (!input) continue;
    // The type follows the name that was requested, not the target of a link: a.css linked to
    // b.txt is served as CSS.
    StaticFile file{content_type_for(candidate), std::string(std::istreambuf_iterator<char>(input), {})};
    if (input.bad()) continue;
    return {StaticLookup::Outcome::served, std::move(file)};
  }
  return {};
}

}  // namespace threadmere
