// Pure helpers of the browser's transcript download.

// The file name of an "attachment; filename=..." header; null when there is none.
export function fileNameFromDisposition(header) {
  if (!header) return null;
  const quoted = /filename="((?:[^"\\]|\\.)*)"/i.exec(header);
  const bare = /filename=([^;\s"]+)/i.exec(header);
  const name = quoted ? quoted[1].replace(/\\(.)/g, "$1") : bare ? bare[1] : null;
  // Only a plain name: no folders, nothing hidden.
  return name && !/[\\/]/.test(name) && !name.startsWith(".") ? name : null;
}
