#!/usr/bin/env bash
# The test emulator of the Windows build trees: runs a Windows program of one build under Wine.
#   scripts/wine-run.sh i686|x86_64 STATE PROGRAM.exe [ARGS...]
# STATE is what `scripts/wine-env.sh start` wrote (the display and the prefix of this run). Without
# it (CTest lists each program's test cases before the first test starts; the demo has its own)
# the program runs on the prefix in force, else the shared one, and the display in force, if any. The 32-bit build runs under Wine's 32-bit loader inside
# the i386 emulation, the 64-bit build under Wine's 64-bit loader.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=$1 state=$2
shift 2
if [ -f "$state" ]; then
  # shellcheck source=/dev/null
  . "$state"
else
  # shellcheck source=scripts/wine-env.sh
  . "$root/scripts/wine-env.sh"
  export WINEPREFIX=${WINEPREFIX:-${SE_WINEPREFIX:-$root/build/wineprefix}}
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wine_env_prefix >&2
fi
export WINEDEBUG=${WINEDEBUG:--all}
case "$arch" in
  x86_64) run=(/usr/lib/wine/wine64 "$@") ;;
  i686) run=(bash "$root/scripts/i386-emulation.sh" run /usr/lib/wine/wine "$@") ;;
  *) echo "wine-run: unknown build $arch" >&2; exit 2 ;;
esac
# Wine hands a program's standard output and error on to the system processes it starts for it
# (the desktop, when it makes its first window), and they live on while any other program of the
# prefix runs: with programs side by side, whoever reads the output would see this one end only
# when all of them have. The output goes through a file, shown once the program has ended.
out=$(mktemp)
trap 'cat "$out"; rm -f "$out"' EXIT
status=0
"${run[@]}" > "$out" 2>&1 || status=$?
exit "$status"
