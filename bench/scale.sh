#!/usr/bin/env bash
# The installer's memory and time against the size of the update, on both builds: one whole run
# per size and build of the installer with the bench-only timing probe, under Wine (the 32-bit
# build in the i386 emulation). Not part of the tests.
#   bench/scale.sh [--sizes "100 500 1500 3500"] [--arches "i686 x86_64"] [--before REV]
#                  [--random MIB] [--payload-in auto|image|overlay]
# With --before, the installer of the commit REV (a worktree of it, built the same way) runs beside
# this one on every size and build, one after the other: the two sides measured in one run.
# Sizes are the update's size in MiB: entries of at most 500 MiB of a repeated pattern
# (tests/e2e/make_large_payload.py), made on the fly into bench/out/scale (never committed); with
# --random, one more update of random bytes, whose payload is as large as itself (3072: a payload
# above what an image carries, written after the image; --payload-in image keeps it in the image,
# to find what each build loads). Each
# run needs about three times the size in free disk space there. The table goes to
# bench/out/scale/results.md: peak working set and peak private bytes as the probe read them just
# before the hand-off, the run's time, the worker's time without its checkpoint waits, the same
# payload decompressed by gzip and copied once natively right after the run, and the
# bytes the installer gave the disk to write per byte of the update (the system's count, which
# the probe reads; with --before the same probe is built into the older installer). Every
# installed file is checked against the SHA-256 the payload lists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes="100 500 1500 3500"
arches="i686 x86_64"
before=
random=
payload_in=auto
while [ $# -gt 0 ]; do
  case "$1" in
    --payload-in) payload_in=${2:?}; shift 2 ;;
    --random) random=${2:?}; shift 2 ;;
    --sizes) sizes=${2?}; shift 2 ;;
    --arches) arches=${2:?}; shift 2 ;;
    --before) before=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--sizes \"100 500 1500 3500\"] [--arches \"i686 x86_64\"] [--before REV] [--random MIB] [--payload-in auto|image|overlay]" >&2; exit 2 ;;
  esac
done
out=$root/bench/out/scale
mkdir -p "$out"

bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh --no-tests >/dev/null
# shellcheck source=bench/common.sh
. bench/common.sh
sides=now
if [ -n "$before" ]; then
  sides="now before"
  bench_before_source "$before"
fi
for arch in $arches; do
  bench_tree "$root" "$root/build/bench-$arch" "$arch"
  [ -z "$before" ] || bench_tree "$root/build/before-src" "$root/build/bench-before-$arch" "$arch"
done

for size in $sizes; do
  count=$(( (size + 499) / 500 ))
  each=$(( size / count ))
  [ -f "$out/update-$size.gz" ] ||
    /usr/bin/python3 tests/e2e/make_large_payload.py "$out/update-$size.gz" "$count" "$each"
done
# --random SIZE: an update of SIZE MiB of random bytes (the payload as large as the update).
if [ -n "$random" ]; then
  random_payload "$out/update-$random.gz" "$random"
  sizes="$sizes $random"
fi

bench_wine_start "$out/wine.state"

echo "arch,size_mib,count,entry_mib,payload_bytes,run_ms,worker_ms,wait_ms,peak_working_set,peak_private_bytes,disk_write_bytes,floor_ms" > "$out/scale.csv"
for arch in $arches; do
  for size in $sizes; do
   for side in $sides; do
    tree=$root/build/bench-$arch label=$arch
    [ "$side" = now ] || { tree=$root/build/bench-before-$arch label="$arch at $before"; }
    count=$(( (size + 499) / 500 ))
    [ "$size" != "$random" ] || count=$(( (size + 511) / 512 ))
    each=$(( size / count ))
    exe=$out/update-$size-$arch.exe
    if [ -f "$tree/probed-stub/SelfExtractor.exe" ]; then
      # Written from the stub as every installer is: a payload above 512 MiB after the image.
      "$root/build/host/mkpayload" build --stub "$tree/probed-stub/SelfExtractor.exe" \
        --payload "$out/update-$size.gz" --payload-in "$payload_in" -o "$exe" >/dev/null
    else
      run "$arch" "$tree/installer_bench.exe" embed "$(winpath "$tree/SelfExtractorProbed.exe")" \
        "$(winpath "$out/update-$size.gz")" "$(winpath "$exe")" >/dev/null 2>&1
    fi
    work=$out/run-$arch-$size
    rm -rf "$work"
    mkdir -p "$work/game"
    printf '20060305\r\n' > "$work/game/list.mfm"
    cp "$tree/sample_updater.exe" "$work/game/update.bin"
    read -r _ run_ms code boxes < <(SE_PROBE_REPORT="$(winpath "$work")\\probe.txt" \
      run "$arch" "$tree/installer_bench.exe" run "$(winpath "$exe")" "$(winpath "$work")" 2>/dev/null |
      tr -d '\r' | grep '^RESULT')
    if [ ! -f "$work/probe.txt" ]; then
      echo "scale: $arch $size MiB: the installer's worker never ran (the exe did not start)" >&2
      exit 1
    fi
    if [ "$code" != 0 ] || [ "$boxes" != 0 ]; then
      echo "scale: $arch $size MiB: exit $code, $boxes boxes" >&2
      exit 1
    fi
    # Byte for byte: each installed file's SHA-256 is the one the payload lists.
    "$root/build/host/mkpayload" list --json "$out/update-$size.gz" 2>/dev/null |
      /usr/bin/python3 -c 'import hashlib, json, os, sys
for e in json.load(sys.stdin)["entries"]:
    h = hashlib.sha256()
    with open(os.path.join(sys.argv[1], e["name"].replace("\\", "/")), "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    if h.hexdigest() != e["sha256"]:
        sys.exit("scale: %s is not the update'"'"'s" % e["name"])' "$work/game"
    read -r worker_ms wait_ms peak_ws peak_priv written < <(tr -d '\r' < "$work/probe.txt" | awk '
      /^worker_ms/ {w=$2} /^waits/ {t=$3} /^peak_working_set/ {ws=$2} /^peak_private_bytes/ {pb=$2}
      /^disk_write_bytes/ {d=$2} END {print w, t, ws, pb, (d == "" ? 0 : d)}')
    # Beside it, the same data's way natively: the payload decompressed, then one copy of it.
    floor_start=$(date +%s%N)
    gzip -dc "$out/update-$size.gz" > "$work/floor-a"
    cp "$work/floor-a" "$work/floor-b"
    floor_ms=$(( ($(date +%s%N) - floor_start) / 1000000 ))
    echo "$label,$size,$count,$each,$(stat -c %s "$out/update-$size.gz"),$run_ms,$worker_ms,$wait_ms,$peak_ws,$peak_priv,$written,$floor_ms" >> "$out/scale.csv"
    echo "  $label $size MiB: $run_ms ms, peak private $((peak_priv >> 20)) MiB, working set $((peak_ws >> 20)) MiB"
    sleep 2  # the removal script of this run ends before the next run
    rm -rf "$work" "$exe"
   done
  done
done
[ -z "$before" ] || git -C "$root" worktree remove --force "$root/build/before-src"
run x86_64 reg delete 'HKLM\Software\Harrowmere\Kesh' /f >/dev/null 2>&1 || true

/usr/bin/python3 - "$out/scale.csv" > "$out/results.md" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
print('| build | update | payload | run | work without waits | `gzip -dc` + `cp` natively | peak working set | peak private bytes | bytes written per byte |')
print('|---|---|---|---|---|---|---|---|---|')
for r in rows:
    mib = lambda b: '%.1f MiB' % (int(b) / 2**20)
    # What the process gave the disk to write, per byte of the update (not told in the i386
    # emulation, whose process the probe cannot find).
    written = int(r['disk_write_bytes']) / (int(r['size_mib']) * 2**20)
    written = '%.2f' % written if written else 'n/a'
    print('| %s | %s MiB (%s x %s MiB) | %s | %.1f s | %.1f s | %.1f s | %s | %s | %s |' % (
        r['arch'], r['size_mib'], r['count'], r['entry_mib'], mib(r['payload_bytes']),
        int(r['run_ms']) / 1000, (float(r['worker_ms']) - float(r['wait_ms'])) / 1000,
        int(r['floor_ms']) / 1000, mib(r['peak_working_set']), mib(r['peak_private_bytes']),
        written))
PY
cat "$out/results.md"
