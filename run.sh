#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh

BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target shelvarium
exec "$BUILD/src/app/shelvarium" "$@"
