#!/usr/bin/env bash
# Builds the Apache directive and threat log fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the few inventory sources it exercises, then
# runs each for a bounded time: 30 seconds, or the number of seconds given as $1.
# Fails when the fuzzer finds a crash; the input is left in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
out=build/fuzz
mkdir -p "$out/corpus"

clang++ -std=c++20 -O1 -g -Wall -Wextra -Isrc \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  fuzz/directive_fuzz.cpp \
  src/inventory/directive_reader.cpp src/inventory/directive_split.cpp \
  src/inventory/vhost.cpp src/inventory/url_parse.cpp \
  src/base/text.cpp src/base/error.cpp \
  -o "$out/directive_fuzz"

# New inputs go to the first folder; the fixture sites seed it.
"$out/directive_fuzz" "$out/corpus" tests/fixtures/apache/debian/sites-enabled \
  -dict=fuzz/directive.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1

# The threat log parser, checked against a plain reading of the layout; the
# sample log of the tests seeds it.
clang++ -std=c++20 -O1 -g -Wall -Wextra -Isrc \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  fuzz/eset_log_fuzz.cpp \
  src/probes/eset_log.cpp src/base/instant.cpp src/base/text.cpp src/base/error.cpp \
  src/platform/host/env.cpp \
  -o "$out/eset_log_fuzz"
mkdir -p "$out/eset_corpus"
"$out/eset_log_fuzz" "$out/eset_corpus" tests/fixtures/eset \
  -dict=fuzz/eset_log.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/eset-" -print_final_stats=1
