// Recovery when the Messages database cannot be read: the permission advice
// with its three system actions, or, where there is no Messages database at
// all, the ways to open an archive.
import { api } from "./api.js";
import { noDatabaseHere, showOpenArchive } from "./archive.js";

const $ = (id) => document.getElementById(id);

const DONE = {
  "full-disk-access": "System Settings is open. Turn on Threadmere under Full Disk Access, then relaunch.",
  "reveal-app": "Threadmere is shown in Finder; drag it into the Full Disk Access list if it is missing.",
  relaunch: "Threadmere is relaunching…",
};

export function initRecovery() {
  $("recovery").addEventListener("click", async (event) => {
    const button = event.target.closest("button[data-action]");
    if (!button) return;
    const status = $("recovery-status");
    button.disabled = true;
    status.textContent = "Working…";
    const result = await api(`/api/system/${button.dataset.action}`, { method: "POST" });
    button.disabled = false;
    if (result.ok) {
      status.textContent = DONE[button.dataset.action];
    } else if (result.status === 409) {
      status.textContent = "That action isn’t available here. Open System Settings › Privacy & Security › Full Disk Access yourself, add Threadmere, then start it again.";
    } else {
      status.textContent = result.message;
    }
  });
}

// Only a database that is missing or cannot be opened means that access is
// missing; the status route tells those apart from a damaged row or a lock.
export async function accessIsMissing(result) {
  if (result.status !== 500) return false;
  const check = await api("/api/db-status");
  return check.ok && (!check.body.exists || !check.body.can_connect);
}

// Replaces the views with the recovery; archiveInfo: what /api/archive says.
export async function showRecovery(archiveInfo, { native }) {
  const info = await archiveInfo;
  if (noDatabaseHere(info)) {
    showOpenArchive({ native });
  } else {
    $("recovery").hidden = false;
  }
  $("home").hidden = true;
  $("conversation").hidden = true;
}
