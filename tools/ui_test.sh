#!/usr/bin/env bash
# Runs the browser tests of the web page against the real server. Builds
# nothing: expects build/threadmere and build/tools/make_demo_archive (or the
# paths in THREADMERE_BIN / THREADMERE_DEMO_TOOL) and tools/ui_setup.sh to have run.
# Screenshots land in build/ui-screenshots/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

for needed in "${THREADMERE_BIN:-build/threadmere}" "${THREADMERE_DEMO_TOOL:-build/tools/make_demo_archive}"; do
  if [[ ! -x "$needed" ]]; then
    echo "ui_test: $needed is missing; build the project first." >&2
    exit 1
  fi
done
if [[ ! -x /usr/bin/chromium || ! -d node_modules/playwright-core || ! -f assets/vendor/chart.umd.min.js ]]; then
  echo "ui_test: run tools/ui_setup.sh first." >&2
  exit 1
fi

node --test tests/ui/
