#!/usr/bin/env bash
# Installs, through apt, whatever the build, the app and the tests need and
# this machine lacks. Safe to run again: it installs nothing already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libicu-dev libboost-dev nlohmann-json3-dev libssl-dev
  # The HTTP client of the tests and benchmarks.
  libcpp-httplib-dev
  # Pictures: libvips (HEIC through libheif), libwebp for transparent
  # renditions, and vipsthumbnail, the floor of the thumbnail benchmark.
  libvips-dev libwebp-dev libvips-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 xdg-utils tzdata python3
  # The native window, and the test that drives it on a private X server.
  libwebkit2gtk-4.1-dev fonts-dejavu-core fonts-noto-color-emoji
  xvfb xdotool imagemagick python3-pyatspi at-spi2-core dbus-daemon
  # The validators of the installed desktop entry and AppStream file.
  desktop-file-utils appstream
  # The manual page and bash completion, rendered and run by their test.
  man-db bash-completion
  # The Debian package: dpkg-shlibdeps and dpkg-buildflags, and file for CPack;
  # lintian, and curl to fetch the installed program's page, for its check.
  dpkg-dev file lintian curl
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# What the browser tests drive (chromium, npm packages); the app itself needs
# none of it, so tools/run.sh skips it with THREADMERE_UI_NO_BROWSER=1.
if [[ "${THREADMERE_UI_NO_BROWSER:-}" != "1" ]]; then
  "$(dirname "${BASH_SOURCE[0]}")/ui_setup.sh"
fi
