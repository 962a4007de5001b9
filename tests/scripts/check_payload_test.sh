#!/usr/bin/env bash
# scripts/build.sh embeds nothing the installer would refuse: random bytes, an empty file and a
# cut-off payload stop the build with mkpayload's sentence; a good payload passes.
#   tests/scripts/check_payload_test.sh MKPAYLOAD
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mkpayload=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
mkdir -p "$work/in"
echo "alpha" > "$work/in/a.txt"
"$mkpayload" pack "$work/in" -o "$work/good.gz" 2>/dev/null || { echo "FAIL: cannot pack"; exit 1; }
head -c 4000 /dev/urandom > "$work/random.bin"
: > "$work/empty.gz"
head -c 20 "$work/good.gz" > "$work/cut.gz"
for bad in random.bin empty.gz cut.gz; do
  if bash "$root/scripts/check-payload.sh" "$mkpayload" "$work/$bad" 2> "$work/err"; then
    echo "FAIL: $bad was accepted"; failed=1
  fi
  grep -q "mkpayload: " "$work/err" || { echo "FAIL: $bad: no reason given: $(cat "$work/err")"; failed=1; }
done
bash "$root/scripts/check-payload.sh" "$mkpayload" "$work/good.gz" ||
  { echo "FAIL: a good payload was refused"; failed=1; }
[ "$failed" = 0 ] && echo "check-payload: ok"
exit "$failed"
