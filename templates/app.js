// Lists the conversations from the local service. Nothing is stored in the
// browser and nothing is fetched from anywhere but this page's own origin.
const list = document.getElementById("conversations");
const status = document.getElementById("status");
const filter = document.getElementById("filter");
let conversations = [];

function formatDate(text) {
  if (!text) return "No dated messages";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

function render() {
  const needle = filter.value.trim().toLocaleLowerCase();
  const shown = conversations.filter((c) =>
    !needle || c.display_name.toLocaleLowerCase().includes(needle) ||
    c.participant_summary.toLocaleLowerCase().includes(needle));
  list.replaceChildren(...shown.map((c) => {
    const item = document.createElement("li");
    item.className = "conversation";
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = c.display_name;
    if (c.is_group) {
      const marker = document.createElement("span");
      marker.className = "group";
      marker.textContent = "Group";
      name.append(" ", marker);
    }
    const meta = document.createElement("span");
    meta.className = "meta";
    const count = `about ${c.message_count.toLocaleString()} message${c.message_count === 1 ? "" : "s"}`;
    meta.textContent = `${formatDate(c.latest_message_date)} · ${count}`;
    const people = document.createElement("span");
    people.className = "people";
    people.textContent = c.participant_summary;
    item.append(name, people, meta);
    return item;
  }));
  status.textContent = conversations.length === 0 ? "No conversations found."
    : `${shown.length} of ${conversations.length} conversations`;
}

async function load() {
  try {
    const response = await fetch("/api/conversations");
    const payload = await response.json();
    if (!payload.success) {
      status.textContent = payload.error ? payload.error.message : "The conversations could not be loaded.";
      return;
    }
    conversations = payload.conversations;
    render();
  } catch {
    status.textContent = "The conversations could not be loaded.";
  }
}

filter.addEventListener("input", render);
load();
