#!/usr/bin/env bash
# Builds the Linux agent's TLS library, Mbed TLS 3.6 (the maintained long-term
# branch, which Debian 12 does not carry), from Debian 13's source package, as
# static libraries configured by cmake/mbedtls_user_config.h, into a cache outside
# the checkout keyed by version and by that file's content. Prints nothing when a
# build for the current file is already there; KORVID_DEPS_REFRESH=1 looks for a
# newer source package even then.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
config="$here/../cmake/mbedtls_user_config.h"
cache="${KORVID_DEPS:-/var/cache/korvid-deps}"
# The same key as cmake/dependencies.cmake computes.
key="$(sha256sum "$config" | cut -c1-12)"

complete() { [[ -f "$1/lib/libmbedtls.a" && -f "$1/lib/libmbedx509.a" && -f "$1/lib/libmbedcrypto.a" \
                && -f "$1/include/korvid_mbedtls_config.h" ]]; }

if [[ "${KORVID_DEPS_REFRESH:-}" != 1 ]]; then
  for p in "$cache"/linux/mbedtls-*-"$key"; do
    complete "$p" && exit 0
  done
fi

source "$here/debian-source.sh"
debian_source_lists tls-deps mbedtls
mkdir -p "$cache/linux"
# The newest of both suites: the security one when it has a fix.
version="$(apt-cache "${apt_private[@]}" showsrc mbedtls 2>/dev/null | sed -n 's/^Version: //p' \
           | sort -V | tail -1)"
[[ -n "$version" ]] || { echo "tls-deps: no mbedtls source package found" >&2; exit 1; }
upstream="${version#*:}"
upstream="${upstream%-*}"
case "$upstream" in
  3.6.*) ;;
  *) echo "tls-deps: mbedtls $upstream is not of the 3.6 branch" >&2; exit 1 ;;
esac
prefix="$cache/linux/mbedtls-$upstream-$key"
if complete "$prefix"; then
  echo "tls-deps: mbedtls $upstream already in $prefix"
  exit 0
fi
(cd "$work" && apt-get -qq "${apt_private[@]}" source "mbedtls=$version" >/dev/null 2>&1)
src="$(find "$work" -maxdepth 1 -type d -name "mbedtls-$upstream*" | head -1)"
[[ -n "$src" ]] || { echo "tls-deps: mbedtls $version could not be unpacked" >&2; exit 1; }

echo "tls-deps: building mbedtls $upstream"
cp "$config" "$work/korvid_mbedtls_config.h"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF \
  -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DGEN_FILES=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
  -DMBEDTLS_USER_CONFIG_FILE="$work/korvid_mbedtls_config.h" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j"${KORVID_DEPS_JOBS:-2}" >"$work/build.log" 2>&1 \
  || { tail -40 "$work/build.log" >&2; exit 1; }
rm -rf "$prefix.tmp"
cmake --install "$work/build" >/dev/null
cp "$config" "$prefix.tmp/include/korvid_mbedtls_config.h"
rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"
echo "tls-deps: mbedtls $upstream ready in $prefix"
