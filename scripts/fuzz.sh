#!/usr/bin/env bash
# Builds the fuzzers' CMake targets (the Apache configuration scan, the threat log
# parser, the backup tools' output, the HTTP client's reading of answers) in a
# clang build of their own (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer;
# build/fuzz), then runs each for a bounded time: 30 seconds, or the number of
# seconds given as $1.
# Fails when a fuzzer finds a crash; the input is left in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
out=build/fuzz
mkdir -p "$out/corpus" "$out/eset_corpus"

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVID_FUZZ=ON -DKORVID_TESTS=OFF >/dev/null
cmake --build "$out" --target scan_fuzz eset_log_fuzz veeam_events_fuzz vbr_sessions_fuzz http_wire_fuzz \
  -j"${KORVID_JOBS:-2}"

# New inputs go to the first folder; the fixture sites seed it.
"$out/fuzz/scan_fuzz" "$out/corpus" tests/fixtures/apache/debian/sites-enabled \
  -dict=fuzz/scan.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1

# The threat log parser, checked against a plain reading of the layout; the
# sample log of the tests seeds it.
"$out/fuzz/eset_log_fuzz" "$out/eset_corpus" tests/fixtures/eset \
  -dict=fuzz/eset_log.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/eset-" -print_final_stats=1

# The backup tools' output: the event log tool's rendered XML and the backup
# server script's JSON output and error stream.
for name in veeam_events vbr_sessions; do
  mkdir -p "$out/${name}_corpus"
  "$out/fuzz/${name}_fuzz" "$out/${name}_corpus" "fuzz/seeds/$name" -max_len=65536 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$name-" -print_final_stats=1
done

# What a server sends back to the HTTP client: the head, its framing and the
# chunked coding.
mkdir -p "$out/http_wire_corpus"
"$out/fuzz/http_wire_fuzz" "$out/http_wire_corpus" fuzz/seeds/http_wire -max_len=70000 \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/http_wire-" -print_final_stats=1
