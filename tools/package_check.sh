#!/usr/bin/env bash
# Checks the Debian package that tools/package.sh built, as a person would
# meet it: lintian finds no error; apt-get installs it with what it depends
# on, which covers every library the program links; the installed program,
# manual page, completion, desktop entry and AppStream file work; the program
# serves its page on a generated archive; and `apt-get remove --purge` leaves
# nothing of it behind. Installs and removes the package system-wide: run as
# root (or with sudo), as CI does.
# usage: tools/package_check.sh [PACKAGE.deb]   (default: the one in build-package/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -y -qq -o Dpkg::Use-Pty=0 "$@"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

if (($#)); then
  package="$(realpath "$1")"
else
  packages=(build-package/threadmere_*.deb)
  ((${#packages[@]} == 1)) && [[ -f "${packages[0]}" ]] || fail "expected one build-package/threadmere_*.deb; run tools/package.sh"
  package="$root/${packages[0]}"
fi
demo_tool="$root/build-package/tools/make_demo_archive"
[[ -x "$demo_tool" ]] || fail "$demo_tool is missing; run tools/package.sh"
version="$(dpkg-deb --field "$package" Version)"

scratch="$(mktemp -d /tmp/threadmere-package-check.XXXXXX)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  # A check that failed half-way must not leave the package installed.
  if dpkg-query -W -f='${Status}' threadmere 2>/dev/null | grep -q "install ok installed"; then
    apt_get remove --purge threadmere >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step "lintian $(basename "$package")"
# Errors fail the check; warnings and notes are printed to be read.
lintian_status=0
lintian --fail-on error --display-info "$package" >"$scratch/lintian" 2>&1 || lintian_status=$?
grep -v "^running with root privileges" "$scratch/lintian" || true
((lintian_status == 0)) || fail "lintian found errors (status $lintian_status)"

if dpkg-query -W -f='${Status}' threadmere 2>/dev/null | grep -q "install ok installed"; then
  step "removing the threadmere package installed before this check"
  apt_get remove --purge threadmere >/dev/null
fi
# What already exists of the package's paths (shared folders such as
# /usr/share/man/man1): after removal everything else must be gone.
dpkg-deb --fsys-tarfile "$package" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' >"$scratch/contents"
while read -r path; do
  if [[ -e "$path" ]]; then echo "$path"; fi
done <"$scratch/contents" >"$scratch/existed-before"

step "apt-get install $package"
apt_get install --no-install-recommends "$package" >/dev/null
dpkg-query -W -f='${Status}' threadmere | grep -q "install ok installed" || fail "threadmere is not installed"

step "dependencies: every library the program links, and xdg-utils"
depends="$(dpkg-query -W -f='${Depends}' threadmere)"
echo "Depends: $depends"
depends_names=" $(sed -E 's/\([^)]*\)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
[[ "$depends_names" == *" xdg-utils "* ]] || fail "the package does not depend on xdg-utils, which runs xdg-open"
while read -r library path; do
  owner=""
  for candidate in "$path" "/usr$path" "${path#/usr}"; do
    owner="$(dpkg-query -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1)" && [[ -n "$owner" ]] && break
  done
  [[ -n "$owner" ]] || fail "no package holds $path ($library)"
  [[ "$depends_names" == *" $owner "* ]] || fail "the program links $library from $owner, which the package does not depend on"
  echo "  $library: $owner"
done < <(objdump -p /usr/bin/threadmere | awk '/NEEDED/ {print $2}' | while read -r library; do
  echo "$library $(ldd /usr/bin/threadmere | awk -v l="$library" '$1 == l {print $3}')"
done)

step "the installed program, manual page and completion"
[[ "$(command -v threadmere)" == /usr/bin/threadmere ]] || fail "threadmere on PATH is $(command -v threadmere)"
[[ "$(threadmere --version)" == "threadmere $version" ]] || fail "threadmere --version says $(threadmere --version), the package is $version"
threadmere --version
threadmere --help >"$scratch/help"
grep -q "^usage: threadmere" "$scratch/help" || fail "threadmere --help printed no usage"
manual="$(man -w threadmere)"
[[ "$manual" == /usr/share/man/man1/threadmere.1.gz ]] || fail "man -w threadmere finds $manual"
echo "man -w threadmere: $manual"
python3 tests/service/command_line_documentation_check.py --prefix /usr

step "desktop entry and AppStream file"
desktop-file-validate /usr/share/applications/threadmere.desktop
appstreamcli validate --no-net /usr/share/metainfo/io.github.threadmere.Threadmere.metainfo.xml

step "the installed program serves its page on a generated archive"
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/bin" "$scratch/archive"
"$demo_tool" --messages 500 --seed 5 --output "$scratch/archive/chat.db" >/dev/null
# Without a display the program hands its page to xdg-open; this one notes
# the address instead of starting a browser.
printf '#!/bin/sh\necho "$1" >>"%s"\n' "$scratch/opened" >"$scratch/bin/xdg-open"
chmod +x "$scratch/bin/xdg-open"
# No display and a private HOME and TMPDIR; timeout ends it even if this script dies.
env -i HOME="$scratch/home" TMPDIR="$scratch/tmp" PATH="$scratch/bin:/usr/bin:/bin" TZ=UTC LANG=C.UTF-8 \
  timeout --kill-after=10 300 threadmere --archive "$scratch/archive/chat.db" \
  >"$scratch/stdout" 2>"$scratch/stderr" </dev/null &
server_pid=$!
url=""
for _ in $(seq 600); do
  url="$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$scratch/stdout" | head -n1 || true)"
  [[ -n "$url" ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$url" ]] || fail "the program printed no address; it said: $(cat "$scratch/stdout" "$scratch/stderr")"
echo "running at $url"
curl -fsS --max-time 30 "$url" >"$scratch/page"
grep -q "<title>Threadmere</title>" "$scratch/page" || fail "$url did not answer with the page"
echo "fetched the page ($(wc -c <"$scratch/page") bytes)"
for _ in $(seq 100); do
  [[ -s "$scratch/opened" ]] && break
  sleep 0.1
done
[[ "$(cat "$scratch/opened" 2>/dev/null)" == "$url" ]] || fail "the program did not hand $url to xdg-open"
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
((status == 0)) || fail "the program ended with status $status after SIGTERM"
[[ -z "$(ls -A "$scratch/tmp")" ]] || fail "the program left temporary copies behind: $(ls -A "$scratch/tmp")"
[[ -s "$scratch/home/corvalune_app.log" ]] || fail "the program wrote no log under HOME"
echo "stopped with status 0; no temporary copy left"

step "apt-get remove --purge threadmere leaves nothing of it"
dpkg-query -L threadmere >"$scratch/installed"
apt_get remove --purge threadmere >/dev/null
if dpkg-query -W -f='${Status}' threadmere 2>/dev/null | grep -q "installed\|config-files"; then
  fail "threadmere is still known to dpkg: $(dpkg-query -W -f='${Status}' threadmere)"
fi
left=()
while read -r path; do
  [[ "$path" == /. || "$path" == /usr || "$path" == /usr/* ]] || fail "the package installed $path outside /usr"
  if [[ -e "$path" || -L "$path" ]] && ! grep -qxF "$path" "$scratch/existed-before"; then left+=("$path"); fi
done <"$scratch/installed"
((${#left[@]} == 0)) || fail "left after removal: ${left[*]}"
stray="$(find /usr -path /usr/local -prune -o -name '*threadmere*' -print)"
[[ -z "$stray" ]] || fail "left under /usr after removal: $stray"
echo "removed: none of its $(wc -l <"$scratch/installed") paths is left under /usr"
echo "Package check passed: $(basename "$package")"
