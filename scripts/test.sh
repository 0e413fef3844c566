#!/usr/bin/env bash
# The test command: installs what is missing, builds both presets, runs the Linux
# tests (unit and end-to-end), a bounded run of the configuration scan fuzzer, the unit
# tests under ThreadSanitizer and under AddressSanitizer+UBSan, then the Windows
# tests under Wine in a fresh prefix.
# Fails when any test fails on either platform.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

scripts/deps.sh

step() { printf '\n== %s\n' "$*"; }

step "Linux build and tests"
cmake --preset host -DKORVID_TESTS=ON >/dev/null
cmake --build --preset host -j"$jobs"
ctest --test-dir build/host --output-on-failure -j"$jobs"

step "Fuzzers: Apache configuration scan, ESET threat log, backup tools' output (bounded)"
scripts/fuzz.sh 30

for san in tsan asan; do
  step "Linux unit tests under $san"
  cmake --preset "$san" -DKORVID_TESTS=ON >/dev/null
  cmake --build --preset "$san" -j"$jobs" --target korvid_unit_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    ctest --test-dir "build/$san" -L unit --output-on-failure -j"$jobs"
done

step "Windows build and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
WINEPREFIX="$(mktemp -d)/wine"
export WINEPREFIX
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$(dirname "$WINEPREFIX")"' EXIT
# A new prefix boots itself on its first program; a plain wineboot waits for that
# boot, where `wineboot --init` would start a second service manager.
WINEDEBUG=-all scripts/wine-run.sh wineboot >/dev/null 2>&1 || true
ctest --test-dir build/windows --output-on-failure
