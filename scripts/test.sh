#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the host tests, the Windows
# tests under Wine64 (64-bit build) and the check of the shipped 32-bit PE file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== installing packages"
bash scripts/install-deps.sh
echo "== building"
bash scripts/build.sh

. scripts/wine-env.sh
wine_env_start "$root/build/wineprefix"

status=0
for tree in host x86_64 i686; do
  echo "== tests: build/$tree"
  ctest --test-dir "build/$tree" --output-on-failure --timeout 900 || status=1
done
exit $status
