#!/usr/bin/env bash
# Cross-builds the libraries that the Windows build needs and Debian ships only for
# Linux, from Debian's own source packages, into a cache outside the checkout keyed
# by version. Prints nothing when the cache is already complete.
#
# apt-get source needs deb-src lists; they are fetched with a private source list
# AND a private lists folder, so the machine's own package lists stay untouched.
set -euo pipefail

cache="${KORVID_DEPS:-/var/cache/korvid-deps}"
sodium_version=1.0.18
pugixml_version=1.13
sodium_prefix="$cache/mingw64/libsodium-$sodium_version"
pugixml_src="$cache/src/pugixml-$pugixml_version"

[[ -f "$sodium_prefix/lib/libsodium.a" && -f "$pugixml_src/src/pugixml.cpp" ]] && exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/lists/partial" "$cache/src" "$cache/mingw64"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
apt_private=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
echo "win-deps: fetching source packages"
apt-get -qq "${apt_private[@]}" update
(cd "$work" && apt-get -qq "${apt_private[@]}" source libsodium pugixml >/dev/null 2>&1)

if [[ ! -f "$pugixml_src/src/pugixml.cpp" ]]; then
  rm -rf "$pugixml_src"
  cp -r "$(find "$work" -maxdepth 1 -type d -name "pugixml-$pugixml_version*" | head -1)" "$pugixml_src"
fi

if [[ ! -f "$sodium_prefix/lib/libsodium.a" ]]; then
  echo "win-deps: cross-building libsodium $sodium_version"
  src="$(find "$work" -maxdepth 1 -type d -name "libsodium-$sodium_version*" | head -1)"
  (
    cd "$src"
    [[ -x configure ]] || ./autogen.sh -s >/dev/null 2>&1
    CC=x86_64-w64-mingw32-gcc-posix ./configure -q --host=x86_64-w64-mingw32 \
      --disable-shared --enable-static --prefix="$sodium_prefix.tmp" >/dev/null
    make -s -j"$(nproc)" >/dev/null 2>&1
    make -s install >/dev/null
  )
  rm -rf "$sodium_prefix" && mv "$sodium_prefix.tmp" "$sodium_prefix"
fi
echo "win-deps: ready in $cache"
