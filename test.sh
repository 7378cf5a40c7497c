#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds shelvarium-cli alone without Qt (a Qt include in a
# core fails there at once), builds with warnings as errors and runs every test: once
# in the normal build (with the Debian package built, unpacked and run), once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, plus a short seeded fuzzing run of the
# datafile chain and the disc image reader. QUICK=1 runs the normal build only.
set -euo pipefail
cd "$(dirname "$0")"
# Each step says when it starts, so that a slow run shows where its time went.
step() { echo "== $1 (at ${SECONDS} s)"; }
tools/setup.sh
export QT_QPA_PLATFORM=offscreen

BUILD=${BUILD_DIR:-build}
# Through ccache when it is there, so that a second run rebuilds nothing that did not change.
# Paths inside the clone are hashed relative to it and the build folder is left out of the hash,
# so that shelvarium-cli's objects serve the full build and a fresh clone elsewhere finds the
# cache; the sloppiness lets compilations with the tests' precompiled headers be cached.
LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # Qt Test's folder macros, which the tests undefine again (see shelvarium_drop_qt_test_dirs).
  export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
fi

step "shelvarium-cli alone, without Qt"
cmake -S . -B "$BUILD-cli" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHELVARIUM_WERROR=ON \
  -DSHELVARIUM_GUI=OFF -DBUILD_TESTING=OFF "${LAUNCHER[@]}"
cmake --build "$BUILD-cli" -j"$(nproc)" --target shelvarium-cli

step "the normal build"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHELVARIUM_WERROR=ON "${LAUNCHER[@]}"
cmake --build "$BUILD" -j"$(nproc)"
step "the tests of the normal build"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

if [ "${QUICK:-0}" = 1 ]; then
  exit 0
fi

step "fuzzing the datafile chain and the disc image reader for 60 seconds"
tools/fuzz.sh 60

step "the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# The benchmarks, never run by the tests, were built in the normal build already.
cmake -S . -B "$BUILD-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHELVARIUM_SANITIZE=ON \
  -DSHELVARIUM_WERROR=ON -DSHELVARIUM_BENCHMARKS=OFF "${LAUNCHER[@]}"
cmake --build "$BUILD-sanitize" -j"$(nproc)"
step "the tests of the sanitizer build"
ctest --test-dir "$BUILD-sanitize" --output-on-failure -j"$(nproc)"
step "done"
