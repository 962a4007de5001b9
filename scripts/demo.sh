#!/usr/bin/env bash
# The main job, end to end on a fresh Debian machine: install what is needed, build mkpayload and
# both installers (with examples/sample-patch, or the payload given), prepare a sample game folder
# in a Wine prefix of its own, run the installer with its progress window, and show what happened.
#   scripts/demo.sh [--payload FILE.gz | --diff] [--profile FILE.json] [--arch i686|x86_64] [--timeout SECONDS]
# With --diff the installer carries one patch (mkpayload diff) from versions 1.0, 1.1 and 1.2 of
# the sample game to 1.3 (examples/sample-patch), and runs it over a game at each of them: each
# must end byte for byte at 1.3.
# With --profile the installer of that game is built, and the demo game is that game: its
# registry value, version marker and updater.
# i686 (the default) is the build players get; it runs in user-mode emulation. SE_DISPLAY names an
# X display to watch the run on instead of a private one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
payload="" profile="" arch=i686 limit=120 diff=0
while [ $# -gt 0 ]; do
  case "$1" in
    --payload) payload=$(realpath "${2:?}"); shift 2 ;;
    --profile) profile=$(realpath "${2:?}"); shift 2 ;;
    --arch) arch=${2:?}; shift 2 ;;
    --timeout) limit=${2:?}; shift 2 ;;
    --diff) diff=1; shift ;;
    *) echo "usage: $0 [--payload FILE.gz | --diff] [--profile FILE.json] [--arch i686|x86_64] [--timeout SECONDS]" >&2; exit 2 ;;
  esac
done
case "$arch" in i686 | x86_64) ;; *) echo "demo.sh: --arch is i686 or x86_64" >&2; exit 2 ;; esac
step() { printf '\n== %s\n' "$*"; }

step "1/6 installing packages (apt-get; quick when they are already there)"
bash scripts/install-deps.sh

step "2/6 building mkpayload and the installers"
build_args=(--no-tests)
[ -z "$profile" ] || build_args+=(--profile "$profile")
versions=$root/build/demo-versions
if [ "$diff" = 1 ]; then
  # mkpayload first; then versions 1.0 to 1.2 of the sample game (its data edited in place, more
  # in the older ones, its notes other, a file in a folder that 1.3 no longer has) and the one
  # patch to 1.3.
  bash scripts/build.sh "${build_args[@]}"
  rm -rf "$versions"
  mkdir -p "$versions"
  for v in 1.0 1.1 1.2 1.3; do cp -r examples/sample-patch "$versions/$v"; done
  /usr/bin/python3 - "$versions" <<'PY'
import sys
for version, step, cut in (("1.0", 6000, 500), ("1.1", 9000, 0), ("1.2", 30000, 0)):
    path = f"{sys.argv[1]}/{version}/update.dat"
    data = bytearray(open(path, 'rb').read())
    for at in range(1000, len(data), step):
        data[at] ^= 0x20
    open(path, 'wb').write(bytes(data[:len(data) - cut]))
PY
  for v in 1.0 1.1 1.2; do printf 'Version %s of the sample game.\r\n' "$v" > "$versions/$v/patchnotes.txt"; done
  mkdir -p "$versions/1.0/old"
  printf 'Only version 1.0 has this file.\r\n' > "$versions/1.0/old/notes-1.0.txt"
  build/host/mkpayload diff "$versions/1.0" "$versions/1.1" "$versions/1.2" "$versions/1.3" \
    -o "$versions/patch-1.3.gz" --time "$(git log -1 --format=%ct 2>/dev/null || echo 0)"
  payload=$versions/patch-1.3.gz
fi
[ -z "$payload" ] || build_args+=(--payload "$payload")
bash scripts/build.sh "${build_args[@]}"
build=$root/build/$arch
mkpayload=$root/build/host/mkpayload
# The game as the build's profile names it (the default game's without --profile).
game_value() {
  /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]])' \
    "$build/profile/profile.json" "$1"
}
exe_name=$(game_value output) registry_key=$(game_value registry_key)
registry_value=$(game_value registry_value) marker=$(game_value marker)
minimum=$(game_value minimum_version) updater=$(game_value updater) title=$(game_value title)

step "3/6 what the installer carries (read from build/$arch/$exe_name itself)"
# A payload mkpayload refuses still goes to the installer, to show what a player would see. The
# names' code page is the one recorded in the payload.
"$mkpayload" list "$build/$exe_name" || echo "(the installer will refuse this payload too)"
"$mkpayload" list --json "$build/$exe_name" 2>/dev/null > "$root/build/demo-manifest.json" ||
  echo '{"codepage": null, "folders": []}' > "$root/build/demo-manifest.json"
codepage=$(/usr/bin/python3 -c 'import json, sys
print(json.load(open(sys.argv[1])).get("codepage") or "")' "$root/build/demo-manifest.json")

step "4/6 preparing the sample game in its own Wine prefix (${SE_WINEPREFIX:-build/demo-prefix})"
if [ -n "$codepage" ]; then
  # Wine takes its ANSI code page from the locale: the players' system, for names in their code page.
  case "$codepage" in
    CP874) locale=th_TH ;; CP1250) locale=pl_PL ;; CP1251) locale=ru_RU ;; CP1252) locale=en_US ;;
    CP1253) locale=el_GR ;; CP1254) locale=tr_TR ;; CP1255) locale=he_IL ;; CP1256) locale=ar_EG ;;
    CP1257) locale=lt_LT ;; CP1258) locale=vi_VN ;; CP932) locale=ja_JP ;; CP936) locale=zh_CN ;;
    CP949) locale=ko_KR ;; CP950) locale=zh_TW ;;
    *) echo "demo.sh: the payload records code page $codepage, which no locale here gives" >&2; exit 1 ;;
  esac
  export LOCPATH=$root/build/locale
  if [ ! -d "$LOCPATH/$locale.UTF-8" ]; then
    mkdir -p "$LOCPATH"
    localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8"
  fi
  export LC_ALL=$locale.UTF-8
  echo "names in $codepage: Wine runs as a $locale system"
fi
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
wine_env_start "${SE_WINEPREFIX:-$root/build/demo-prefix}" || exit 1
trap wine_env_stop EXIT
# One run of the installer over the game as it is at version $1 of the versions (the game with the
# marker alone when none is given): prepared, run, shown; 1 when it did not end as it should.
run_over() {
  local start=$1 demo=$root/build/demo${1:+-$1} shot code waits id shooter download_win game_win view

  rm -rf "$demo"
  mkdir -p "$demo/game" "$demo/download"
  printf '%s\r\n' "$minimum" > "$demo/game/$marker"
  cp "$build/sample_updater.exe" "$demo/game/$updater"
  cp "$build/$exe_name" "$demo/download/"
  [ -z "$start" ] || cp -r "$versions/$start/." "$demo/game/"
  # The folders the payload's files go into (the installer creates none in the game's folder unless
  # its profile sets create_folders).
  /usr/bin/python3 -c 'import json, sys
for folder in json.load(open(sys.argv[1]))["folders"]:
    print(folder.replace("\\", "/"))' "$root/build/demo-manifest.json" |
    while read -r folder; do mkdir -p "$demo/game/$folder"; done
  game_win=$("$WINE" winepath -w "$demo/game" 2>/dev/null | tr -d '\r')
  # The 32-bit installer reads the 32-bit view of the registry, where a 32-bit game's setup writes.
  view=$([ "$arch" = i686 ] && echo 32 || echo 64)
  "$WINE" reg add "HKLM\\$registry_key" /v "$registry_value" /d "$game_win" /f "/reg:$view" >/dev/null
  echo "game folder: $game_win (registry value $registry_value, $marker $minimum, $updater)"

  step "5/6 running the installer${start:+ over version $start} ($arch build; ended after $limit s if it does not end by itself)"
  shot=$demo/progress-window.png
  (
    # The last picture of the progress window while it is on screen.
    id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$(/usr/bin/python3 -c 'import re, sys
print(re.escape(sys.argv[1]))' "$title")\$" 2>>"$demo/shot.log" |
      head -n 1) || exit 0
    echo "window $id" >> "$demo/shot.log"
    while timeout 5 import -window "$id" "png:$shot.part" 2>>"$demo/shot.log"; do
      mv "$shot.part" "$shot"
      sleep 0.2
    done
    rm -f "$shot.part"
  ) &
  shooter=$!
  download_win=$("$WINE" winepath -w "$demo/download" 2>/dev/null | tr -d '\r')
  set +e
  # The watcher starts the installer as a player would, answers and reports every message box, and
  # ends it after the time limit. (No state file: this script's display and prefix are in force.)
  (cd "$demo/download" && bash "$root/scripts/wine-run.sh" "$arch" "" "$build/watch_installer.exe" \
    "$download_win\\$exe_name" "$download_win" "$limit") > "$demo/watch.log" 2>/dev/null
  code=$?
  set -e
  kill "$shooter" 2>/dev/null || true
  wait "$shooter" 2>/dev/null || true

  step "6/6 what happened"
  iconv -f "${codepage:-CP949}" -t UTF-8 -c < "$demo/watch.log" | tr -d '\r' | sed 's/^/  /'
  echo "installer exit code: $code (0: the updater was started)"
  echo "installed into $game_win:"
  find "$demo/game" -type f ! -name "$marker" ! -name "$updater" ! -name updater-ran.txt -printf '%P\n' | sort |
    while read -r name; do
      printf '  %-28s %9s bytes  written %s\n' "$name" "$(stat -c %s "$demo/game/$name")" \
        "$(date -u -r "$demo/game/$name" '+%Y-%m-%d %H:%M:%S UTC')"
    done
  # The updater starts as the installer ends; give it a moment to write its record, and the
  # removal script a moment to delete the installer.
  waits=0
  [ "$code" -eq 0 ] && waits=150
  for _ in $(seq "$waits"); do [ -f "$demo/game/updater-ran.txt" ] && break; sleep 0.2; done
  if [ -f "$demo/game/updater-ran.txt" ]; then
    echo "$updater ran in: $(head -n 1 "$demo/game/updater-ran.txt" | tr -d '\r')"
  else
    echo "$updater did not run"
  fi
  for _ in $(seq "$waits"); do [ -e "$demo/download/$exe_name" ] || break; sleep 0.2; done
  if [ -e "$demo/download/$exe_name" ]; then
    echo "the installer is still in $demo/download"
  else
    if [ "$(game_value manifest)" = requireAdministrator ]; then
      echo "the installer removed itself (elevated: cmd ran the removal from its own command line)"
    else
      echo "the installer removed itself (DelExe.bat ran and deleted itself too: $([ -e "$demo/download/DelExe.bat" ] && echo no || echo yes))"
    fi
  fi
  [ -f "$shot" ] && echo "screenshot of the progress window: $shot"
  if [ -n "$start" ]; then
    if diff -r -x "$marker" -x "$updater" -x updater-ran.txt "$versions/1.3" "$demo/game"; then
      echo "the game at version $start is now version 1.3, byte for byte"
    else
      echo "demo.sh: the game at version $start is not version 1.3 (above)" >&2
      return 1
    fi
  fi
  if grep -q '^BOX ' "$demo/watch.log"; then
    echo "demo.sh: the installer showed a message box (above): the run did not go through" >&2
    return 1
  fi
  if [ "$code" -ne 0 ]; then
    echo "demo.sh: the installer ended with $code" >&2
    return 1
  fi
}

if [ "$diff" = 1 ]; then
  for v in 1.0 1.1 1.2; do run_over "$v"; done
else
  run_over ""
fi
