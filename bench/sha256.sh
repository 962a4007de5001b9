#!/usr/bin/env bash
# SHA-256 throughput (bench/sha256_bench.cpp): the portable compression against the processor's
# SHA instructions over the same bytes in memory, natively and under Wine on both builds (the
# 32-bit one in the emulation), with OpenSSL's figure on this machine beside them. Not part of
# the tests; a few minutes.
#   bash bench/sha256.sh [MIB] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mib=${1:-256} rounds=${2:-5}
bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh --no-tests >/dev/null
# shellcheck source=bench/common.sh
. bench/common.sh
echo "== natively (build/host)"
"$root/build/host/sha256_bench" "$mib" "$rounds"
echo "== OpenSSL, natively"
openssl speed -seconds 3 -bytes 1048576 -evp sha256 2>/dev/null | awk '/^sha256/ {
  printf "OpenSSL: %.0f MB/s (1 MiB blocks)\n", $2 / 1000 }'
bench_wine_start "$root/build/bench-wine"
for arch in x86_64 i686; do
  echo "== under Wine, build/$arch"
  run "$arch" "$root/build/$arch/sha256_bench.exe" "$mib" "$rounds" | tr -d '\r'
done
