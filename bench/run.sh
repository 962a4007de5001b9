#!/usr/bin/env bash
# Benchmarks, against the floor of the same work, in one run on one machine (alternated runs; min
# and median of each figure). Not part of the tests.
#   bench/run.sh [--runs N] [--workloads "shipped big patch many"] [--profile FILE]
# Workloads (bench/make_data.py): one entry the size of the shipped one (26.8 MB); one 100 MiB
# entry of mixed table rows and random data; a patch of 300 files, 200 MiB in mixed sizes; 2,000
# files of 16 KiB; and, only when named, `manyNk`: N thousand files of 16 KiB in 40 folders. For each: mkpayload pack against `tar cf - | pigz -6 -p 2`, and the whole
# installer run (64-bit build under Wine, with the bench-only timing probe) against the native
# floor program plus the waits the installer must make and one process start, and against what a
# self-extracting archive does: `tar xzf` of the same files natively and a plain copy of them
# under Wine; DecompressFile against the one-byte reader it replaced and against zlib's block
# inflate, natively and under Wine (on the 100 MiB entry). With --profile the installer is built
# with that game profile (bench/no-waits.json: the default game, checkpoint_wait_ms 0).
# Raw figures go to bench/out/raw.csv and probe.txt, the tables to bench/out/results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=5
workloads="shipped big patch many"
profile=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?}; shift 2 ;;
    --workloads) workloads=${2:?}; shift 2 ;;
    --profile) profile=$(realpath "${2:?}"); shift 2 ;;
    *) echo "usage: $0 [--runs N] [--workloads \"shipped big patch many\"] [--profile FILE]" >&2; exit 2 ;;
  esac
done
out=$root/bench/out
mkdir -p "$out/data"
raw=$out/raw.csv
echo "kind,workload,run,value1,value2,value3,value4,value5" > "$raw"
: > "$out/probe.txt"
now() { date +%s.%N; }
ms() { awk "BEGIN{printf \"%.1f\", ($2 - $1) * 1000}"; }

bash scripts/install-deps.sh >/dev/null
# The bench's own yardstick, not needed by the build or the tests.
command -v pigz >/dev/null || apt-get install -y -q --no-install-recommends pigz >/dev/null
bash scripts/build.sh --no-tests >/dev/null
# The bench's own tree: the 64-bit installer with the timing probe (never the shipped build).
bench=$root/build/bench${profile:+-$(basename "$profile" .json)}
cmake -S "$root" -B "$bench" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" -DSE_TIMING_PROBE=ON \
  -DSE_WINDOWS_TESTS=OFF -DMKPAYLOAD_EXECUTABLE="$root/build/host/mkpayload" \
  -DSE_PROFILE="$profile" >/dev/null
cmake --build "$bench" -j "$(nproc)" >/dev/null
mk=$root/build/host/mkpayload
# The checkpoints' wait the installer was built with: what the waits it must make are made of.
wait_ms=$(/usr/bin/python3 -c 'import json, sys
print(json.load(open(sys.argv[1])).get("checkpoint_wait_ms", 100))' "$bench/profile/profile.json")
echo "wait,all,0,$wait_ms" >> "$raw"

for w in $workloads; do
  [ -d "$out/data/$w" ] || /usr/bin/python3 bench/make_data.py "$w" "$out/data/$w"
done

echo "== mkpayload pack against tar | pigz -6 -p 2 ($(nproc) cores)"
for w in $workloads; do
  for r in $(seq "$runs"); do
    t0=$(now); "$mk" pack "$out/data/$w" -o "$out/$w.gz" >/dev/null 2>&1; t1=$(now)
    (cd "$out/data" && tar cf - "$w" | pigz -6 -p 2 > "$out/$w.tar.gz"); t2=$(now)
    echo "pack,$w,$r,$(ms "$t0" "$t1"),$(ms "$t1" "$t2"),$(stat -c %s "$out/$w.gz"),$(stat -c %s "$out/$w.tar.gz")" >> "$raw"
  done
  # The same engine question without the containers' differences: pigz on the very bytes
  # mkpayload compressed (the merge data file).
  echo "samebytes,$w,0,$(gzip -dc "$out/$w.gz" | pigz -6 -p 2 | wc -c)" >> "$raw"
  echo "  $w done"
done

echo "== DecompressFile against the one-byte reader and the block inflate (the 100 MiB entry), natively"
if [ -f "$out/big.gz" ]; then
  "$root/build/host/decompress_bench" "$out/big.gz" "$out" "$runs" | tee "$out/decompress.txt"
fi

echo "== whole installer runs (64-bit build under Wine) against the floor"
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
wine_env_start "$root/build/bench-prefix" >/dev/null
trap wine_env_stop EXIT
winpath() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
driver=$bench/installer_bench.exe
mkdir -p "$out/start"
start_ms=$("$WINE" "$driver" start "$(winpath "$bench/sample_updater.exe")" "$(winpath "$out/start")" 10 2>/dev/null | tr -d '\r' | awk '/^START/ {print $2}')
echo "start,all,0,$start_ms" >> "$raw"
echo "  one process start under Wine: $start_ms ms"
if [ -f "$out/big.gz" ]; then
  echo "== the same under Wine, on the installer's runtime (msvcrt)"
  "$WINE" "$bench/decompress_bench.exe" "$(winpath "$out/big.gz")" "$(winpath "$out")" "$runs" 2>/dev/null |
    tr -d '\r' | tee -a "$out/decompress.txt"
fi
for w in $workloads; do
  "$mk" list --json "$out/$w.gz" > "$out/$w.json" 2>/dev/null
  read -r entries merge stored < <(/usr/bin/python3 -c 'import json,sys; m=json.load(open(sys.argv[1]))
print(m["entryCount"], m["mergeSize"], m["compressedSize"])' "$out/$w.json")
  echo "meta,$w,0,$entries,$merge,$stored" >> "$raw"
  "$WINE" "$driver" embed "$(winpath "$bench/SelfExtractorProbed.exe")" "$(winpath "$out/$w.gz")" \
    "$(winpath "$out/$w.exe")" >/dev/null 2>&1
  for r in $(seq "$runs"); do
    work=$out/run-$w-$r
    rm -rf "$work"
    mkdir -p "$work/game"
    printf '20060305\r\n' > "$work/game/list.mfm"
    cp "$bench/sample_updater.exe" "$work/game/update.bin"
    /usr/bin/python3 -c 'import json,sys,os
for f in json.load(open(sys.argv[1]))["folders"]: os.makedirs(os.path.join(sys.argv[2], f.replace("\\", "/")), exist_ok=True)' "$out/$w.json" "$work/game"
    probe=$work/probe.txt
    read -r _ run_ms code boxes < <(SE_PROBE_REPORT=$(winpath "$work")\\probe.txt \
      "$WINE" "$driver" run "$(winpath "$out/$w.exe")" "$(winpath "$work")" 2>/dev/null | tr -d '\r' | grep '^RESULT')
    if [ "$code" != 0 ] || [ "$boxes" != 0 ]; then
      echo "  $w run $r: exit $code, $boxes boxes" >&2
      exit 1
    fi
    read -r worker_ms waits wait_ms peak_ws peak_priv < <(awk '
      /^worker_ms/ {w=$2} /^waits/ {n=$2; t=$3} /^peak_working_set/ {ws=$2} /^peak_private_bytes/ {pb=$2}
      END {print w, n, t, ws, pb}' < <(tr -d '\r' < "$probe"))
    tr -d '\r' < "$probe" | sed "s/^/$w $r /" >> "$out/probe.txt"
    echo "installer,$w,$r,$run_ms,$worker_ms,$wait_ms,$peak_ws,$peak_priv" >> "$raw"
    echo "waits,$w,$r,$waits" >> "$raw"
    "$root/build/host/floor" "$out/$w.gz" "$out/floor-$w" > "$work-floor.txt"
    floor_ms=$(awk '/^FLOOR/ {print $2}' "$work-floor.txt")
    sed "s/^/$w $r floor /" "$work-floor.txt" >> "$out/probe.txt"
    echo "floor,$w,$r,$floor_ms" >> "$raw"
    # A self-extracting archive's way: the same files out of a tar.gz natively, and copied
    # under Wine.
    mkdir -p "$work-tar"
    t0=$(now); tar xzf "$out/$w.tar.gz" -C "$work-tar"; t1=$(now)
    copy_ms=$("$WINE" "$driver" copy "$(winpath "$out/data/$w")" "$(winpath "$work-copy")" 2>/dev/null |
      tr -d '\r' | awk '/^COPY/ {print $2}')
    echo "archive,$w,$r,$(ms "$t0" "$t1"),$copy_ms" >> "$raw"
    rm -rf "$work-tar" "$work-copy"
    sleep 2  # the removal script of this run ends before the next run
    rm -rf "$work" "$work-floor.txt" "$out/floor-$w"
  done
  echo "  $w done"
done
"$WINE" reg delete 'HKLM\Software\Harrowmere\Kesh' /f >/dev/null 2>&1 || true

/usr/bin/python3 bench/report.py "$raw" "$(nproc)" "$out/probe.txt" | tee "$out/results.md"
