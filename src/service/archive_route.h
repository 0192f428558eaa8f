// GET /api/archive: which archive the service reads, so that the page can
// name it. For the live Messages database it says whether a database is
// there at all, so that a page with nothing to show can tell the person how
// to open one; for an archive named on the command line, its kind, name and
// path, and for a phone backup the device's name and the backup's date where
// the backup says them, and whether it holds an address book. The route
// holds a copy of what it reports, behind the application's guard like
// every route.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "contracts/json_text.h"
#include "service/http_app.h"
#include "store/archive_location.h"

namespace threadmere {

// The operating system the page runs on, as the route reports it.
#if defined(__APPLE__)
inline constexpr std::string_view PLATFORM_NAME = "macos";
#else
inline constexpr std::string_view PLATFORM_NAME = "linux";
#endif

// location null: the live database, at the archive's path.
void register_archive_route(HttpApp& app, std::optional<ArchiveLocation> location);

// The "archive" object of the route's payload.
JsonValue describe_archive(const std::optional<ArchiveLocation>& location, const std::filesystem::path& live_path);

// The one log line that says which archive is read ("Archive: ...").
std::string archive_log_line(const ArchiveLocation& location);

}  // namespace threadmere
