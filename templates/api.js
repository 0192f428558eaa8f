// Talks to the local service. Every answer becomes { ok, status, body } or a
// problem { ok: false, status, code, message } in the API's own words.
export const SCOPE_KEYS = ["start_date", "end_date", "direction", "search", "content_scope", "limit"];

export function scopeQuery(values) {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(values)) {
    if (value !== undefined && value !== null && value !== "") params.set(key, String(value));
  }
  return params.toString();
}

export async function api(path, { method = "GET", query = {} } = {}) {
  const text = scopeQuery(query);
  let response;
  try {
    response = await fetch(text ? `${path}?${text}` : path, {
      method, headers: { Accept: "application/json" }, cache: "no-store", credentials: "same-origin",
    });
  } catch {
    return { ok: false, status: 0, code: "network", message: "Threadmere is not answering. Is it still running?" };
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (response.ok && body && body.success) return { ok: true, status: response.status, body };
  const error = body && body.error ? body.error : {};
  return {
    ok: false,
    status: response.status,
    code: error.code ?? "unexpected",
    message: error.message ?? "The request could not be completed.",
  };
}
