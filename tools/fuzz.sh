#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them seeded: the datafile chain with the test fixtures, the disc image reader with
# small images made here (xorriso, and pycdlib for UDF where they are installed). The time is
# split between the two.
# Usage: tools/fuzz.sh [seconds]   (default 60, in all)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
half=$(( (seconds + 1) / 2 ))
out=$(realpath -m "${FUZZ_DIR:-build-fuzz}")
mkdir -p "$out/corpus" "$out/image-corpus"
CXX=${FUZZ_CXX:-clang++}
FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

# Each source is compiled once (the catalogue's serve both targets), on every core, through ccache
# when it is there.
CCACHE=()
if command -v ccache >/dev/null; then CCACHE=(ccache); fi
catalogue=(src/catalogue/*.cpp)
datafile_sources=(tests/fuzz/fuzz_datafile.cpp "${catalogue[@]}" src/search/*.cpp)
image_sources=(tests/fuzz/fuzz_image.cpp src/reader/DiscImage.cpp src/reader/DiscImport.cpp
  src/reader/DirectoryReader.cpp src/reader/MountTable.cpp src/reader/FileChecksum.cpp
  "${catalogue[@]}")
objects="$out/objects"
for source in "${datafile_sources[@]}" "${image_sources[@]}"; do
  mkdir -p "$objects/$(dirname "$source")"
done
# shellcheck disable=SC2046 # the flags pkg-config gives are words
printf '%s\n' "${datafile_sources[@]}" "${image_sources[@]}" | sort -u |
  xargs -P"$(nproc)" -I{} "${CCACHE[@]}" "$CXX" "${FLAGS[@]}" -Isrc \
  $(pkg-config --cflags pugixml libxxhash libutf8proc) -c {} -o "$objects/{}.o"
link() {
  local target=$1
  shift
  # shellcheck disable=SC2046
  "$CXX" "${FLAGS[@]}" "${@/#/$objects/}" $(pkg-config --libs pugixml libxxhash libutf8proc) \
    -lz -pthread -o "$out/$target"
}
link fuzz_datafile "${datafile_sources[@]/%/.o}"
link fuzz_image "${image_sources[@]/%/.o}"

cp -n tests/data/*.shv tests/fuzz/seeds/* "$out/corpus/" 2>/dev/null || true
"$out/fuzz_datafile" "$out/corpus" -max_total_time="$half" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$out/" -print_final_stats=1 2>&1 | tail -n 12

# Seeds: one ISO 9660 image with Rock Ridge and Joliet names, one UDF 2.60 bridge image.
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/tree/sub/deeper"
echo a > "$seeds/tree/sub/deeper/file.txt"
echo b > "$seeds/tree/Grüße.txt"
if command -v xorriso >/dev/null; then
  xorriso -as mkisofs -quiet -R -J -no-pad -V SEED -o "$out/image-corpus/seed.iso" \
    "$seeds/tree" 2>/dev/null || true
fi
if /usr/bin/python3 -c 'import pycdlib' 2>/dev/null; then
  /usr/bin/python3 - "$out/image-corpus/seed-udf.iso" <<'PY' || true
import io, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.new(udf="2.60", vol_ident="SEED")
iso.add_directory(udf_path="/sub")
iso.add_fp(io.BytesIO(b"x"), 1, udf_path="/sub/file.txt")
iso.write(sys.argv[1])
PY
fi
# The crafted images of the reader's tests (deleted and fragmented UDF folders, names with "/"
# or NUL, long Rock Ridge names, an out-of-order folder, a far-future time), all small.
if command -v xorriso >/dev/null && /usr/bin/python3 -c 'import pycdlib' 2>/dev/null; then
  for case in $(/usr/bin/python3 tests/reader/images/craft.py --list); do
    [ "$case" = many-folders ] && continue # 1 MB of folders adds nothing the others lack
    /usr/bin/python3 tests/reader/images/craft.py "$case" "$out/image-corpus/crafted-$case.iso" ||
      true
  done
fi
"$out/fuzz_image" "$out/image-corpus" -max_total_time="$half" -max_len=1048576 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$out/" -print_final_stats=1 2>&1 | tail -n 12
