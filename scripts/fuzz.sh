#!/usr/bin/env bash
# Runs both fuzzers for longer than CI does: scripts/fuzz.sh [SECONDS_EACH] (default 600).
# New inputs land in build/fuzz/fuzz-NAME-new; crashes in build/fuzz as crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSE_SANITIZE=ON -DSE_FUZZ=ON -DSE_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$root/build/fuzz" -j "$(nproc)"
ctest --test-dir "$root/build/fuzz" -R '^fuzz_' --output-on-failure --timeout $((seconds + 120))
