#!/usr/bin/env bash
# Installs what the web page's browser tests need: Debian's chromium and the
# npm packages of package.json (Playwright's driver, axe-core, and the chart
# library whose browser build is committed under assets/vendor/). The page
# itself needs none of this.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm >/dev/null
fi
# The browser is only for the tests; the app itself never needs it.
if [[ "${THREADMERE_UI_NO_BROWSER:-}" != "1" && ! -x /usr/bin/chromium ]]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
fi

if [[ ! -d node_modules/axe-core || ! -d node_modules/playwright-core || package-lock.json -nt node_modules ]]; then
  if [[ -f package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
  else
    npm install --no-audit --no-fund --loglevel=error
  fi
  touch node_modules
fi
