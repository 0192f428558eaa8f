/*
 * Reports which message archive is being read, once as JSON for GET /api/archive and once as a log
 * line. Both work from an ArchiveLocation; the JSON form also accepts none, which means the live
 * database. The handler rebuilds the payload on every request, so a live database that appears
 * later is then reported as found.
 */
#include "service/archive_route.h"

#include <system_error>

#include "service/responses.h"

namespace threadmere {
namespace {

std::string_view source_of(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::database_file:
      return "database_file";
    case ArchiveKind::messages_folder:
      return "messages_folder";
    case ArchiveKind::ios_backup:
      return "ios_backup";
  }
  return "database_file";
}

}  // namespace

JsonValue describe_archive(const std::optional<ArchiveLocation>& location, const std::filesystem::path& live_path) {
  JsonValue archive = JsonValue::object();
  if (!location) {
    // With an error_code, exists does not throw: a path that cannot be examined counts as not
    // found.
    std::error_code error;
    const bool found = std::filesystem::exists(live_path, error) && !error;
    archive["source"] = "live";
    archive["name"] = live_path.filename().string();
    archive["path"] = live_path.string();
    archive["found"] = found;
    archive["device_name"] = nullptr;
    archive["backup_date"] = nullptr;
    archive["backups_in_folder"] = 0;
    archive["address_book"] = false;
    return archive;
  }
  archive["source"] = source_of(location->kind);
  archive["name"] = location->name();
  // A backup is reported by its own path, since the path that was named may be a folder holding
  // several.
  archive["path"] = (location->backup ? *location->backup : location->named).string();
  archive["found"] = true;
  archive["device_name"] = json_or_null(location->device_name);
  archive["backup_date"] = json_or_null(location->backup_date);
  archive["backups_in_folder"] = static_cast<int64_t>(location->backups_in_folder);
  archive["address_book"] = location->address_book.has_value();
  return archive;
}

std::string archive_log_line(const ArchiveLocation& location) {
  std::string line = "Archive: ";
  switch (location.kind) {
    case ArchiveKind::database_file:
      line += "database file ";
      break;
    case ArchiveKind::messages_folder:
      line += "Messages folder ";
      break;
    case ArchiveKind::ios_backup:
      line += "iOS backup ";
      break;
  }
  line += location.name();
  // With 3 backups the line ends in "(the newest of 3 backups in <folder>)"; with 0 or 1 nothing
  // is added.
  if (location.backups_in_folder > 1) {
    line += " (the newest of " + std::to_string(location.backups_in_folder) + " backups in " +
            location.named.filename().string() + ")";
  }
  return line;
}

void register_archive_route(HttpApp& app, std::optional<ArchiveLocation> location) {
  // The handler keeps a reference to the application, which must outlive its routes, but owns its
  // location.
  const HttpApp& self = app;
  app.add_route("GET", "/api/archive", [&self, location = std::move(location)](const HttpRequest&) {
    return guarded_route("archive", [&] {
      JsonValue payload = JsonValue::object();
      payload["success"] = true;
      payload["archive"] = describe_archive(location, self.archive().db_path());
      payload["platform"] = PLATFORM_NAME;
      return json_response(payload);
    });
  });
}

}  // namespace threadmere
