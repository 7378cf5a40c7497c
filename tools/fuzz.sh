#!/usr/bin/env bash
# Builds the datafile fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it seeded with the test fixtures.
# Usage: tools/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=$(realpath -m "${FUZZ_DIR:-build-fuzz}")
mkdir -p "$out/corpus"
CXX=${FUZZ_CXX:-clang++}
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Isrc/catalogue -Isrc/dialogs/search tests/fuzz/fuzz_datafile.cpp src/catalogue/*.cpp \
  src/dialogs/search/*.cpp \
  $(pkg-config --cflags --libs pugixml) -lz -o "$out/fuzz_datafile"
cp -n tests/data/*.shv tests/fuzz/seeds/* "$out/corpus/" 2>/dev/null || true
"$out/fuzz_datafile" "$out/corpus" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 2>&1 | tail -n 12
