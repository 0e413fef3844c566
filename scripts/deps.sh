#!/usr/bin/env bash
# Installs every tool and library korvid needs on Debian 12, then cross-builds the
# Windows-only libraries into a cache outside the checkout. Idempotent: a second run
# with everything present only checks and returns.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine64
  libsodium-dev libssl-dev openssl curl
  nlohmann-json3-dev libpugixml-dev googletest libgtest-dev libbenchmark-dev
  libcpp-httplib-dev libsqlite3-dev libicu-dev libboost1.74-dev
  autoconf automake libtool dpkg-dev python3
  chromium
  postgresql libpq-dev haproxy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$here/win-deps.sh"
"$here/tls-deps.sh"
"$here/curl-deps.sh"
