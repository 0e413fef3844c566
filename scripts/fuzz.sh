#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the few sources each exercises, then runs each
# for a bounded time: 30 seconds, or the number of seconds given as $1.
#   directive_fuzz      the Apache directive reader and virtual host directives
#   veeam_events_fuzz   the event log tool's rendered XML
#   vbr_sessions_fuzz   the backup server script's JSON output and error stream
#   eset_log_fuzz       the threat log parser, checked against a plain reading of the layout
# Fails when a fuzzer finds a crash; the input is left in build/fuzz/<name>-crash-*.
# Crashes found become fixtures under fuzz/seeds/<name>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
out=build/fuzz
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -Wall -Wextra -Isrc
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# pugixml compiled in, so its parsing paths are instrumented too; the package's
# library serves when the cross-build cache is absent.
pugixml_src="${KORVID_DEPS:-/var/cache/korvid-deps}/src/pugixml-1.13/src"
if [[ -f $pugixml_src/pugixml.cpp ]]; then
  pugixml=(-I"$pugixml_src" "$pugixml_src/pugixml.cpp")
else
  pugixml=(-lpugixml)
fi

clang++ "${flags[@]}" fuzz/directive_fuzz.cpp \
  src/inventory/directive_reader.cpp src/inventory/directive_split.cpp \
  src/inventory/vhost.cpp src/inventory/url_parse.cpp \
  src/base/text.cpp src/base/error.cpp \
  -o "$out/directive_fuzz"

veeam_base=(src/probes/veeam_text.cpp src/base/text.cpp src/base/error.cpp src/base/instant.cpp
  src/base/duration.cpp src/platform/host/env.cpp)
clang++ "${flags[@]}" fuzz/veeam_events_fuzz.cpp src/probes/veeam_events.cpp "${veeam_base[@]}" \
  "${pugixml[@]}" -o "$out/veeam_events_fuzz"
clang++ "${flags[@]}" fuzz/vbr_sessions_fuzz.cpp src/probes/vbr_sessions.cpp \
  src/base/json_read.cpp "${veeam_base[@]}" -o "$out/vbr_sessions_fuzz"

# The threat log parser; the sample log of the tests seeds it.
clang++ "${flags[@]}" fuzz/eset_log_fuzz.cpp \
  src/probes/eset_log.cpp src/base/instant.cpp src/base/text.cpp src/base/error.cpp \
  src/platform/host/env.cpp -o "$out/eset_log_fuzz"

run() {
  local name=$1
  shift
  mkdir -p "$out/corpus/$name"
  # New inputs go to the first folder; the seeds fill it at first.
  "$out/$name" "$out/corpus/$name" "$@" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$out/$name-" -print_final_stats=1
}

run directive_fuzz tests/fixtures/apache/debian/sites-enabled -dict=fuzz/directive.dict
run veeam_events_fuzz fuzz/seeds/veeam_events -max_len=65536
run vbr_sessions_fuzz fuzz/seeds/vbr_sessions -max_len=65536
run eset_log_fuzz tests/fixtures/eset -dict=fuzz/eset_log.dict
