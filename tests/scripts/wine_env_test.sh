#!/usr/bin/env bash
# The Wine set-up never touches what is not the project's: a prefix it did not make is refused and
# left as it was, and a display that does not come up is an error, not DISPLAY=":".
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Someone's own prefix: files, no stamp of this project.
mine=$work/engineers-prefix
mkdir -p "$mine/drive_c"
echo "user settings" > "$mine/user.reg"
if SE_WINEPREFIX=$mine bash "$root/scripts/wine-env.sh" start "$work/state" > "$work/out" 2>&1; then
  fail "a prefix this project did not make was accepted"
  bash "$root/scripts/wine-env.sh" stop "$work/state"
fi
grep -q "did not make; it stays as it is" "$work/out" || fail "no message for a foreign prefix: $(cat "$work/out")"
[ "$(cat "$mine/user.reg" 2>/dev/null)" = "user settings" ] || fail "the foreign prefix was changed"
[ -d "$mine/drive_c" ] || fail "the foreign prefix lost its drive_c"
[ ! -f "$mine/.se-prefix" ] || fail "the foreign prefix was stamped"

# An X server that never comes up.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/Xvfb"
chmod +x "$work/bin/Xvfb"
if PATH=$work/bin:$PATH SE_WINEPREFIX=$work/new-prefix bash "$root/scripts/wine-env.sh" start \
  "$work/state2" > "$work/out2" 2>&1; then
  fail "a missing display was accepted"
fi
grep -q "Xvfb did not start" "$work/out2" || fail "no message for a missing display: $(cat "$work/out2")"
[ ! -f "$work/state2" ] || fail "a state was written without a display"

[ "$failed" = 0 ] && echo "wine-env safety: ok"
exit "$failed"
