#!/usr/bin/env bash
# The main job, end to end on a fresh Debian machine: install what is needed, build mkpayload and
# both installers with examples/sample-patch, prepare a sample game folder in a Wine prefix of
# its own, run the installer with its progress window, and show what happened.
#   scripts/demo.sh [--payload FILE.gz]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
payload_args=()
if [ "${1:-}" = "--payload" ]; then payload_args=(--payload "$2"); fi

step() { printf '\n== %s\n' "$*"; }

step "1/5 installing packages (apt-get; quick when they are already there)"
bash scripts/install-deps.sh

step "2/5 building mkpayload and the installers"
bash scripts/build.sh --no-tests "${payload_args[@]}"
build/host/mkpayload list build/x86_64/sample-payload.gz 2>/dev/null ||
  build/host/mkpayload list "${payload_args[1]:-build/x86_64/sample-payload.gz}"

step "3/5 preparing the sample game in its own Wine prefix (build/demo)"
. scripts/wine-env.sh
wine_env_start "$root/build/demo-prefix"
trap wine_env_stop EXIT
demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo/game" "$demo/download" "$demo/shots"
printf '20060305\r\n' > "$demo/game/list.mfm"
cp build/x86_64/sample_updater.exe "$demo/game/update.bin"
cp build/x86_64/SelfExtractor.exe "$demo/download/"
game_win=$("$WINE" winepath -w "$demo/game" 2>/dev/null | tr -d '\r')
"$WINE" reg add 'HKLM\Software\Harrowmere\Kesh' /v InstallPath /d "$game_win" /f >/dev/null
echo "game folder: $game_win (registry value InstallPath, list.mfm 20060305, update.bin)"

step "4/5 running the installer (64-bit build; the 32-bit one ships, these machines cannot run it)"
cd "$demo/download"
"$WINE" SelfExtractor.exe &
installer=$!
n=0
while kill -0 "$installer" 2>/dev/null && [ $n -lt 600 ]; do
  xwd -root -silent -display "$DISPLAY" > "$demo/shots/$n.xwd" 2>/dev/null || true
  n=$((n + 1))
  sleep 0.1
done
set +e
wait "$installer"
code=$?
set -e
cd "$root"
# Keep the last frame that shows the progress window (the latest progress it reached).
best="" best_mean=0 means=()
for f in $(ls "$demo"/shots/*.xwd 2>/dev/null | sort -t/ -k2 -V); do
  mean=$(convert "xwd:$f" -format '%[fx:mean]' info: 2>/dev/null || echo 0)
  means+=("$f $mean")
  if awk "BEGIN{exit !($mean > $best_mean)}"; then best_mean=$mean; fi
done
for m in "${means[@]}"; do
  set -- $m
  if awk "BEGIN{exit !($2 >= 0.9 * $best_mean && $best_mean > 0)}"; then best=$1; fi
done
shot=$demo/progress-window.png
[ -n "$best" ] && convert "xwd:$best" -crop 420x160+302+304 +repage "$shot"
rm -rf "$demo/shots"

step "5/5 what happened"
echo "installer exit code: $code (0: the updater was started)"
echo "installed into $game_win:"
for f in "$demo"/game/*; do
  name=$(basename "$f")
  case "$name" in list.mfm|update.bin|updater-ran.txt) continue ;; esac
  printf '  %-20s %8s bytes  written %s\n' "$name" "$(stat -c %s "$f")" "$(date -u -r "$f" '+%Y-%m-%d %H:%M:%S UTC')"
done
if [ -f "$demo/game/updater-ran.txt" ]; then
  echo "update.bin ran in: $(head -n 1 "$demo/game/updater-ran.txt" | tr -d '\r')"
else
  echo "update.bin did not run"
fi
sleep 2
if [ -e "$demo/download/SelfExtractor.exe" ]; then
  echo "the installer is still in $demo/download"
else
  echo "the installer removed itself (DelExe.bat ran and deleted itself too: $( [ -e "$demo/download/DelExe.bat" ] && echo no || echo yes))"
fi
[ -f "$shot" ] && echo "screenshot of the progress window: $shot"
exit 0
