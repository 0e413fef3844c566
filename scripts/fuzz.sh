#!/usr/bin/env bash
# Builds the Apache configuration scan fuzzer and the threat log fuzzer with
# clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) from the
# sources each exercises and the few base and platform files they use, then
# runs each for a bounded time: 30 seconds, or the number of seconds given as
# $1; then the fuzzers of the backup tools' output (below). Fails when a fuzzer
# finds a crash; the input is left in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
out=build/fuzz
mkdir -p "$out/corpus"

clang++ -std=c++20 -O1 -g -Wall -Wextra -Isrc \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  fuzz/scan_fuzz.cpp src/inventory/*.cpp src/base/*.cpp \
  src/platform/path.cpp src/platform/file_read.cpp src/platform/files.cpp src/platform/net.cpp \
  src/platform/host/env.cpp src/platform/host/file_read.cpp src/platform/host/files.cpp \
  src/platform/host/net.cpp src/link/sodium.cpp -lsodium \
  -o "$out/scan_fuzz"

# New inputs go to the first folder; the fixture sites seed it.
"$out/scan_fuzz" "$out/corpus" tests/fixtures/apache/debian/sites-enabled \
  -dict=fuzz/scan.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1

# The threat log parser, checked against a plain reading of the layout; the
# sample log of the tests seeds it.
clang++ -std=c++20 -O1 -g -Wall -Wextra -Isrc \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  fuzz/eset_log_fuzz.cpp \
  src/probes/eset_log.cpp src/base/instant.cpp src/base/text.cpp src/base/unicode.cpp src/base/error.cpp \
  src/platform/host/env.cpp \
  -o "$out/eset_log_fuzz"
mkdir -p "$out/eset_corpus"
"$out/eset_log_fuzz" "$out/eset_corpus" tests/fixtures/eset \
  -dict=fuzz/eset_log.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/eset-" -print_final_stats=1

# The backup tools' output: the event log tool's rendered XML (pugixml compiled
# in when the cross-build cache has its sources, so its paths are instrumented
# too), and the backup server script's JSON output and error stream.
pugixml_src="${KORVID_DEPS:-/var/cache/korvid-deps}/src/pugixml-1.13/src"
if [[ -f $pugixml_src/pugixml.cpp ]]; then
  pugixml=(-I"$pugixml_src" "$pugixml_src/pugixml.cpp")
else
  pugixml=(-lpugixml)
fi
veeam_base=(src/probes/veeam_text.cpp src/base/text.cpp src/base/unicode.cpp src/base/error.cpp src/base/instant.cpp
  src/base/duration.cpp src/platform/host/env.cpp)
for name in veeam_events vbr_sessions; do
  extra=()
  [[ $name == veeam_events ]] && extra=("${pugixml[@]}")
  [[ $name == vbr_sessions ]] && extra=(src/base/json_read.cpp)
  clang++ -std=c++20 -O1 -g -Wall -Wextra -Isrc \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "fuzz/${name}_fuzz.cpp" "src/probes/$name.cpp" "${veeam_base[@]}" "${extra[@]}" \
    -o "$out/${name}_fuzz"
  mkdir -p "$out/${name}_corpus"
  "$out/${name}_fuzz" "$out/${name}_corpus" "fuzz/seeds/$name" -max_len=65536 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$name-" -print_final_stats=1
done
