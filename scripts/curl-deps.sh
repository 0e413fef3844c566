#!/usr/bin/env bash
# Builds libcurl for the Linux agent's HTTP client (scripts/deps.sh runs it
# after tls-deps.sh): Debian 13's curl source package, static, HTTP and HTTPS
# only, on the static Mbed TLS 3.6 that scripts/tls-deps.sh builds (run that
# first), into a cache outside the checkout keyed by the curl version and by the
# Mbed TLS build it sits on. Prints nothing when that build is already there.
# No other protocol, no compression, HTTP/2, IDN, PSL, LDAP or SSH library, and
# the threaded resolver (a name lookup that cancellation can leave behind).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cache="${KORVID_DEPS:-/var/cache/korvid-deps}"
config="$here/../cmake/mbedtls_user_config.h"
key="$(sha256sum "$config" | cut -c1-12)"
mbedtls="$(ls -d "$cache"/linux/mbedtls-*-"$key" 2>/dev/null | sort -V | tail -1)"
[[ -n "$mbedtls" && -f "$mbedtls/lib/libmbedtls.a" ]] \
  || { echo "curl-deps: no Mbed TLS build in $cache/linux (scripts/tls-deps.sh builds it)" >&2; exit 1; }
base="$(basename "$mbedtls")"

complete() { [[ -f "$1/lib/libcurl.a" && -f "$1/include/curl/curl.h" ]]; }

for p in "$cache"/linux/curl-*-"$base"; do
  complete "$p" && exit 0
done

source "$here/debian-source.sh"
debian_source_lists curl-deps curl
mkdir -p "$cache/linux"
# The newest revision whose files can be fetched: the security suite's may be
# out of reach while the main suite's are not.
versions="$(apt-cache "${apt_private[@]}" showsrc curl 2>/dev/null | sed -n 's/^Version: //p' | sort -Vr | uniq)"
[[ -n "$versions" ]] || { echo "curl-deps: no curl source package found" >&2; exit 1; }
src=
for version in $versions; do
  upstream="${version#*:}"
  upstream="${upstream%-*}"
  prefix="$cache/linux/curl-$upstream-$base"
  if complete "$prefix"; then
    echo "curl-deps: curl $upstream already in $prefix"
    exit 0
  fi
  (cd "$work" && apt-get -qq "${apt_private[@]}" source "curl=$version" >/dev/null 2>&1) || continue
  src="$(find "$work" -maxdepth 1 -type d -name "curl-$upstream*" | head -1)"
  [[ -n "$src" ]] && break
done
[[ -n "$src" ]] || { echo "curl-deps: no curl source package could be fetched" >&2; exit 1; }

echo "curl-deps: building curl $version on $base"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF -DBUILD_EXAMPLES=OFF \
  -DCURL_USE_MBEDTLS=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_GNUTLS=OFF -DCURL_USE_WOLFSSL=OFF \
  -DMBEDTLS_INCLUDE_DIR="$mbedtls/include" \
  -DMBEDTLS_LIBRARY="$mbedtls/lib/libmbedtls.a" -DMBEDX509_LIBRARY="$mbedtls/lib/libmbedx509.a" \
  -DMBEDCRYPTO_LIBRARY="$mbedtls/lib/libmbedcrypto.a" \
  -DCMAKE_C_FLAGS="-DMBEDTLS_USER_CONFIG_FILE='\"$mbedtls/include/korvid_mbedtls_config.h\"'" \
  -DHTTP_ONLY=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_COOKIES=ON \
  -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_FORM_API=ON \
  -DCURL_DISABLE_WEBSOCKETS=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_KERBEROS_AUTH=ON \
  -DCURL_DISABLE_NEGOTIATE_AUTH=ON -DCURL_DISABLE_AWS=ON -DCURL_DISABLE_DIGEST_AUTH=ON \
  -DCURL_DISABLE_PROGRESS_METER=ON -DCURL_DISABLE_SHUFFLE_DNS=ON -DCURL_DISABLE_BINDLOCAL=ON \
  -DENABLE_THREADED_RESOLVER=ON -DENABLE_ARES=OFF -DENABLE_IPV6=ON -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DUSE_LIBRTMP=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
  >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j"${KORVID_DEPS_JOBS:-2}" >"$work/build.log" 2>&1 \
  || { tail -40 "$work/build.log" >&2; exit 1; }
rm -rf "$prefix.tmp"
cmake --install "$work/build" >/dev/null
rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"
echo "curl-deps: curl $upstream ready in $prefix"
