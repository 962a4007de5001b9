#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the host tests (plain and
# under AddressSanitizer/UBSan), a short run of each fuzzer, and the Windows tests of both builds
# under Wine (the 32-bit one in user-mode emulation), with the check of each PE file; then the
# release, unpacked and used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== installing packages"
bash scripts/install-deps.sh
echo "== building"
bash scripts/build.sh
echo "== building the sanitizer and fuzzer tree (build/fuzz, clang)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSE_SANITIZE=ON -DSE_FUZZ=ON >/dev/null
cmake --build "$root/build/fuzz" -j "$(nproc)"

# A small disk for the disk-full tests of each tree (a 2 MiB tmpfs of its own), where the machine
# lets us mount one.
small_disks=()
mount_small_disk() {
  local small=$root/build/$1/small-disk
  mkdir -p "$small"
  if mountpoint -q "$small" || mount -t tmpfs -o size=2m tmpfs "$small" 2>/dev/null; then
    small_disks+=("$small")
    echo "small disk for the disk-full tests of build/$1: $small"
  else
    echo "note: no tmpfs could be mounted; the disk-full tests of build/$1 are skipped"
  fi
}
for tree in host x86_64 i686; do mount_small_disk "$tree"; done
# shellcheck disable=SC2317  # called by the trap
unmount_small_disks() {
  local disk
  for disk in "${small_disks[@]}"; do umount "$disk" 2>/dev/null || true; done
}
trap unmount_small_disks EXIT

# The trees run one after another, each with the whole machine (its tests side by side, `ctest -j`
# one per core); each Windows tree starts its own display, prefix (build/<tree>/wineprefix) and
# wineserver (its wine_start fixture) and stops them at its end. Every tree's results are written
# as JUnit XML (per test, and per GoogleTest case in build/<tree>/junit/), and its log is printed
# whole at its end.
run_tree() {
  local tree=$1 small
  # The sanitizer tree's host tests use the host tree's small disk.
  small=$root/build/${tree/fuzz/host}/small-disk
  if [ -d "$small" ] && mountpoint -q "$small"; then
    export SE_SMALL_DISK="Z:${small//\//\\}\\" SE_SMALL_DISK_HOST="$small"
  else
    unset SE_SMALL_DISK SE_SMALL_DISK_HOST
  fi
  ctest --test-dir "build/$tree" --output-on-failure --timeout 900 -j "$(nproc)" \
    --output-junit "$root/build/$tree/junit.xml" > "build/$tree/ctest.log" 2>&1
}
status=0
for tree in host fuzz x86_64 i686; do
  echo "== tests: build/$tree"
  run_tree "$tree" || status=1
  cat "build/$tree/ctest.log"
done
# What a change costs to check: each tree's ctest time and their sum, the tests' wall time.
for tree in host fuzz x86_64 i686; do
  sed -n "s/^Total Test time (real) = *\([0-9.]*\) sec$/$tree \1/p" "build/$tree/ctest.log"
done | awk '{ printf "ctest time, build/%s: %.0f s\n", $1, $2; sum += $2 }
  END { printf "ctest time, the trees summed: %.0f s\n", sum }'
# The release as a patch team unpacks it: made from the trees just built and used in a clean
# folder with nothing else.
echo "== release: scripts/release.sh, unpacked and used in a clean folder"
bash tests/release/release_test.sh || status=1
echo "JUnit results: build/{host,fuzz,x86_64,i686}/junit.xml, per case build/{x86_64,i686}/junit/"
exit $status
