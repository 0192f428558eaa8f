#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build, and one with AddressSanitizer and UndefinedBehaviorSanitizer. Also
# checks that the suite never writes the archive it reads.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

tools/setup.sh
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

# An archive that the store tests and the start-up test read; it must come out untouched.
archive_dir="$root/build/archives"
archive="$archive_dir/test-archive.db"
if [[ ! -f "$archive" ]]; then
  mkdir -p "$archive_dir"
  build/tools/make_demo_archive --messages 20000 --seed 11 --output "$archive"
fi
before="$(sha256sum "$archive" | cut -d' ' -f1) $(stat -c %Y.%y "$archive")"
export THREADMERE_TEST_ARCHIVE="$archive"

ctest --test-dir build --output-on-failure -j "$jobs"
tools/ui_test.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTHREADMERE_SANITIZE=ON -DTHREADMERE_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

after="$(sha256sum "$archive" | cut -d' ' -f1) $(stat -c %Y.%y "$archive")"
if [[ "$before" != "$after" ]]; then
  echo "FAILED: the test suite changed the archive it reads ($archive)" >&2
  exit 1
fi
echo "Archive unchanged after the whole suite: $after"

# The Debian package: one Release build of the program alone, then lintian,
# installing it, using it and removing it again.
tools/package.sh
tools/package_check.sh
