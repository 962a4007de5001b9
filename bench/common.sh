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

# bench_before_source REV: a worktree of the commit REV in build/before-src, with this tree's
# probe (one probe measures both sides: it only listens through the worker's hooks).
bench_before_source() {
  rm -rf "$root/build/before-src"
  git -C "$root" worktree prune
  git -C "$root" worktree add -q --detach "$root/build/before-src" "$1"
  cp "$root/bench/timing_probe.cpp" "$root/bench/timing_probe.h" "$root/build/before-src/bench/"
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

# random_payload FILE MIB: a payload of MIB MiB of random bytes (files of at most 512 MiB, packed at
# level 1: the payload is as large as the data), made once.
random_payload() {
  [ ! -f "$1" ] || return 0
  local data=$1.data left=$2 part=0 n
  rm -rf "$data"
  mkdir -p "$data"
  while [ "$left" -gt 0 ]; do
    n=$((left < 512 ? left : 512))
    head -c "$((n << 20))" /dev/urandom > "$data/part$part.bin"
    left=$((left - n)) part=$((part + 1))
  done
  "$root/build/host/mkpayload" pack "$data" -o "$1" --level 1 >/dev/null
  rm -rf "$data"
}
