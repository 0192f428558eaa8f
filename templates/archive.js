// Which archive the service reads, named in the page header, and what the
// page says when there is none: the ways to open one.
import { api } from "./api.js";

const $ = (id) => document.getElementById(id);

// "2025-06-30T21:14:05Z" as a date in the reader's own words.
function backupDay(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text
    : date.toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" });
}

export function describeArchive(archive) {
  switch (archive.source) {
    case "live":
      return "the live Messages database";
    case "messages_folder":
      return `the Messages folder “${archive.name}”`;
    case "ios_backup": {
      const device = archive.device_name ? `the backup of ${archive.device_name}` : "the backup";
      const day = archive.backup_date ? ` made ${backupDay(archive.backup_date)}` : "";
      const newest = archive.backups_in_folder > 1 ? `, the newest of ${archive.backups_in_folder}` : "";
      return `${device}${day} (${archive.name}${newest})`;
    }
    default:
      return archive.name;
  }
}

// Asks once; null when the service cannot say.
export async function loadArchive() {
  const result = await api("/api/archive");
  if (!result.ok) return null;
  const { archive, platform } = result.body;
  const line = $("archive");
  line.textContent = archive.found ? `Reading ${describeArchive(archive)}` : "No Messages database open";
  line.title = archive.path;
  line.hidden = false;
  if (archive.address_book) {
    $("names-note").textContent = "No contact names are known: the backup’s address book names none of these people.";
  }
  return { archive, platform };
}

// Nothing at the default path of a system without Full Disk Access: the
// person needs the ways to open an archive, not the permission advice.
export function noDatabaseHere(info) {
  return info !== null && info.platform !== "macos" && info.archive.source === "live" && !info.archive.found;
}

export function showOpenArchive({ native }) {
  $("open-archive-window").hidden = !native;
  $("open-archive").hidden = false;
}
