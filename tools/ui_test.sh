#!/usr/bin/env bash
# Runs the unit tests of the page's helpers and the browser tests of the web
# page against the real server. Builds nothing: expects threadmere and
# tools/make_demo_archive in the build directory (build/, or the one named by
# THREADMERE_BUILD_DIR or the first argument; THREADMERE_BIN and
# THREADMERE_DEMO_TOOL name the two programs directly) and tools/ui_setup.sh
# to have run. Screenshots land in build/ui-screenshots/ unless
# THREADMERE_UI_SCREENSHOTS says otherwise.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir="$(realpath -m "${1:-${THREADMERE_BUILD_DIR:-build}}")"
export THREADMERE_BIN="${THREADMERE_BIN:-$build_dir/threadmere}"
export THREADMERE_DEMO_TOOL="${THREADMERE_DEMO_TOOL:-$build_dir/tools/make_demo_archive}"
# Numbers and dates are compared in English wording; ICU reads the C locale as en-US.
export LC_ALL=C.UTF-8

for needed in "$THREADMERE_BIN" "$THREADMERE_DEMO_TOOL"; do
  if [[ ! -x "$needed" ]]; then
    echo "ui_test: $needed is missing; build the project first." >&2
    exit 1
  fi
done
if [[ ! -x /usr/bin/chromium || ! -d node_modules/playwright-core || ! -d node_modules/axe-core ]]; then
  echo "ui_test: run tools/ui_setup.sh first." >&2
  exit 1
fi

node --test tests/ui/
