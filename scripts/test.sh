#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the host tests (plain and
# under AddressSanitizer/UBSan), a short run of each fuzzer, and the Windows tests of both builds
# under Wine (the 32-bit one in user-mode emulation), with the check of each PE file.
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

# A small disk for the disk-full tests (a 2 MiB tmpfs), where the machine lets us mount one.
small=$root/build/small-disk
mkdir -p "$small"
if mountpoint -q "$small" || mount -t tmpfs -o size=2m tmpfs "$small" 2>/dev/null; then
  export SE_SMALL_DISK="Z:${small//\//\\}\\" SE_SMALL_DISK_HOST="$small"
  echo "small disk for the disk-full tests: $SE_SMALL_DISK"
  trap 'umount "$small" 2>/dev/null || true' EXIT
else
  echo "note: no tmpfs could be mounted; the disk-full tests are skipped"
fi

# Each Windows tree starts its own display and wineserver (its wine_start fixture) on the shared
# prefix build/wineprefix. Every tree's results are also written as JUnit XML.
status=0
for tree in host fuzz x86_64 i686; do
  echo "== tests: build/$tree"
  ctest --test-dir "build/$tree" --output-on-failure --timeout 900 \
    --output-junit "$root/build/$tree/junit.xml" || status=1
done
echo "JUnit results: build/{host,fuzz,x86_64,i686}/junit.xml"
exit $status
