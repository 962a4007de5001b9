# What the bench scripts share; sourced with `root` set to the tree's top.
# shellcheck shell=bash
root=${root:?bench/common.sh is sourced by a bench script that sets root}

# bench_tree SOURCE TREE ARCH [PROFILE]: the installer with the timing probe and the bench's
# driver, built from SOURCE into TREE for ARCH, with the game profile PROFILE (none: the default
# game; always set, so a tree never keeps an earlier run's profile).
bench_tree() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$1/cmake/$3-w64-mingw32.cmake" -DSE_TIMING_PROBE=ON \
    -DSE_WINDOWS_TESTS=OFF -DMKPAYLOAD_EXECUTABLE="$root/build/host/mkpayload" \
    -DSE_PROFILE="${4:-}" >/dev/null
  cmake --build "$2" -j "$(nproc)" >/dev/null
}

# bench_wine_start STATE: Wine in the bench's own prefix, stopped when the script exits; then
# `run ARCH PROGRAM ARGS...` runs a Windows program and `winpath PATH` gives a path as Windows
# sees it.
bench_wine_start() {
  bench_state=$1
  SE_WINEPREFIX=$root/build/bench-prefix bash "$root/scripts/wine-env.sh" start "$bench_state"
  trap 'bash "$root/scripts/wine-env.sh" stop "$bench_state"' EXIT
}
run() { bash "$root/scripts/wine-run.sh" "$1" "$bench_state" "${@:2}"; }
winpath() { run x86_64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }
