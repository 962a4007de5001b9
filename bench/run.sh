#!/usr/bin/env bash
# Runs every benchmark on this machine in one go and prints the figures bench/README.md reports.
#   bench/run.sh [--skip-many]   (the 2,000-entry run spends about 7 minutes in checkpoint waits)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/bench/out
skip_many=0
[ "${1:-}" = "--skip-many" ] && skip_many=1

now() { date +%s.%N; }
span() { awk "BEGIN{printf \"%.3f\", $2 - $1}"; }

bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh >/dev/null
rm -rf "$out"
mkdir -p "$out"
mk=build/host/mkpayload

echo "== inputs"
python3 bench/make_data.py shipped "$out/shipped"
[ $skip_many = 1 ] || python3 bench/make_data.py many "$out/many"

echo "== mkpayload pack against tar | gzip -6"
for set in shipped many; do
  [ -d "$out/$set" ] || continue
  size=$(find "$out/$set" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  t0=$(now); $mk pack "$out/$set" -o "$out/$set.gz"; t1=$(now)
  (cd "$out" && tar cf - "$set" | gzip -6 > "$out/$set.tar.gz"); t2=$(now)
  printf '%-8s input %d bytes: mkpayload %s s (%.1f MB/s, %d bytes), tar|gzip -6 %s s (%.1f MB/s, %d bytes)\n' \
    "$set" "$size" "$(span "$t0" "$t1")" "$(awk "BEGIN{print $size/1e6/($t1-$t0)}")" "$(stat -c %s "$out/$set.gz")" \
    "$(span "$t1" "$t2")" "$(awk "BEGIN{print $size/1e6/($t2-$t1)}")" "$(stat -c %s "$out/$set.tar.gz")"
done

echo "== DecompressFile against block inflate (native)"
build/host/decompress_bench "$out/shipped.gz" "$out"

. scripts/wine-env.sh
wine_env_start "$root/build/wineprefix"
trap wine_env_stop EXIT
winpath() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

echo "== whole installer run (64-bit build under Wine) against gzip -dc plus a copy"
for set in shipped many; do
  [ -f "$out/$set.gz" ] || continue
  entries=$([ $set = shipped ] && echo 1 || echo 2000)
  rm -rf "$out/run-$set"; mkdir -p "$out/run-$set"
  # (The self-removal script shares the console and echoes its lines: keep the result line.)
  read -r _ ms code peak_ws peak_priv boxes < <("$WINE" build/x86_64/installer_bench.exe \
    "$(winpath build/x86_64/SelfExtractor.exe)" "$(winpath "$out/$set.gz")" "$(winpath "$out/run-$set")" 2>/dev/null |
    tr -d '\r' | grep '^RESULT')
  waits=$(( (7 + 2 * entries) * 100 ))
  # The floor: the same decompression and copy with standard tools.
  rm -rf "$out/floor"; mkdir -p "$out/floor/tmp" "$out/floor/game"
  t0=$(now)
  gzip -dc < "$out/$set.gz" > "$out/floor/tmp/merge"
  cp -r "$out/$set/." "$out/floor/game/"
  t1=$(now)
  floor_ms=$(awk "BEGIN{printf \"%d\", ($t1 - $t0) * 1000}")
  merge=$(stat -c %s "$out/floor/tmp/merge")
  printf '%-8s exit %s, boxes %s: run %d ms, of which checkpoint waits %d ms, work %d ms; floor %d ms (ratio %.1f)\n' \
    "$set" "$code" "$boxes" "$ms" "$waits" "$((ms - waits))" "$floor_ms" \
    "$(awk "BEGIN{print ($ms - $waits) / ($floor_ms > 0 ? $floor_ms : 1)}")"
  printf '%-8s peak working set %d MB, peak private bytes %d MB; payload %d MB, merge data file %d MB\n' \
    "$set" $((peak_ws / 1000000)) $((peak_priv / 1000000)) $(( $(stat -c %s "$out/$set.gz") / 1000000 )) $((merge / 1000000))
done
