#!/usr/bin/env bash
# Builds the Debian package threadmere_<version>_<arch>.deb: one Release build
# of the program alone in build-package/ (hardened with Debian's build flags),
# then CPack's DEB generator over the install rules. The version is what the
# built program's --version says; the last line printed is the package's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

THREADMERE_UI_NO_BROWSER=1 tools/setup.sh
build="$root/build-package"

# Debian's hardening flags (stack protector, fortify, relro, bindnow), without
# -g: the package's program is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags="$(sed -E 's/(^| )-g( |$)/ /g' <<<"$cxxflags")"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTHREADMERE_TESTS=OFF -DTHREADMERE_BENCH=OFF -DTHREADMERE_NATIVE_WINDOW=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$(nproc)"

# A package of a build without the native window would quietly open a browser.
# (ldd's whole output first: grep -q stopping early would kill it with SIGPIPE,
# and pipefail would call that a missing library.)
libraries="$(ldd "$build/threadmere")"
if ! grep -q libwebkit2gtk <<<"$libraries"; then
  echo "FAILED: the program was built without its native window (libwebkit2gtk-4.1-dev missing?)" >&2
  exit 1
fi

version="$("$build/threadmere" --version)"
version="${version#threadmere }"
changelog_version="$(dpkg-parsechangelog -l packaging/changelog -S Version)"
if [[ "$version" != "$changelog_version" ]]; then
  echo "FAILED: the program is version $version but packaging/changelog's newest entry is $changelog_version" >&2
  exit 1
fi

rm -f "$build"/threadmere_*.deb
(cd "$build" && cpack -G DEB -D CPACK_PACKAGE_VERSION="$version" >/dev/null)
package="$(echo "$build"/threadmere_"$version"_*.deb)"
[[ -f "$package" ]] || { echo "FAILED: cpack made no $package" >&2; exit 1; }
dpkg-deb --field "$package" Package Version Depends
echo "$package"
