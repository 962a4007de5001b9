#!/usr/bin/env bash
# The time to write an installer from the stub (mkpayload build) against the build.sh route, for
# payloads of about 26 MB, 1 GB and 3 GB of incompressible data (the last one is carried after
# the image), side by side in one run. Not part of the tests.
#   bench/write.sh [--sizes "26 1024 3072"] [--runs N]
# Sizes are MiB of random data, packed once into bench/out/write (never committed; about twice
# the sizes in free disk space). The table goes to bench/out/write/results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes="26 1024 3072"
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--sizes \"26 1024 3072\"] [--runs N]" >&2; exit 2 ;;
  esac
done
out=$root/bench/out/write
mkdir -p "$out"
bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh --no-tests >/dev/null
mk=$root/build/host/mkpayload

# shellcheck source=bench/common.sh
. bench/common.sh
for size in $sizes; do random_payload "$out/update-$size.gz" "$size"; done

echo "route,size_mib,payload_bytes,run,ms" > "$out/write.csv"
ms() { date +%s%N | cut -c1-13; }
for size in $sizes; do
  payload=$out/update-$size.gz
  for r in $(seq "$runs"); do
    sync
    start=$(ms)
    "$mk" build --stub build/i686/stub/SelfExtractor.exe --payload "$payload" \
      -o "$out/Update.exe" >/dev/null
    end=$(ms)
    echo "mkpayload build (i686),$size,$(stat -c %s "$payload"),$r,$(( end - start ))" >> "$out/write.csv"
    rm -f "$out/Update.exe"
  done
  # build.sh with the payload: both architectures, the payload checked first, trees already built.
  start=$(ms)
  bash scripts/build.sh --no-tests --payload "$payload" >/dev/null
  end=$(ms)
  echo "build.sh --payload (both),$size,$(stat -c %s "$payload"),1,$(( end - start ))" >> "$out/write.csv"
done
bash scripts/build.sh --no-tests >/dev/null

/usr/bin/python3 - "$out/write.csv" > "$out/results.md" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1])))
print('| route | data | payload | min | median | max |')
print('|---|---|---|---|---|---|')
groups = {}
for r in rows:
    groups.setdefault((r['route'], int(r['size_mib']), int(r['payload_bytes'])), []).append(int(r["ms"]) / 1000)
for (route, size, payload), t in groups.items():
    print('| %s | %d MiB | %.1f MiB | %.2f s | %.2f s | %.2f s |' % (
        route, size, payload / 2**20, min(t), statistics.median(t), max(t)))
PY
cat "$out/results.md"
