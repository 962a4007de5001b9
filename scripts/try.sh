#!/usr/bin/env bash
# The release's try.sh: runs a built installer under Wine against a copy of a game's folder, as a
# player's machine would have it, and tells what happened. Nothing of the machine is changed but
# WORK: the installer gets a Wine prefix of its own there (its registry value naming the copy of
# the game, the marker when asked for, Wine's fonts and one for the profile's code page), the
# 32-bit installer runs in the i386 emulation where the kernel refuses 32-bit code, and Wine's
# code page is the profile's. The installer is run as a player runs it; the watcher answers
# nothing but the OK of a box, after its picture is taken. Prints the status lines, the boxes,
# the exit code and the installer's log, keeps a picture of the screen each second it changed,
# and with --expect compares the game's folder after the run with DIR (exit 1 when they differ).
#   ./try.sh INSTALLER.exe --game DIR [--marker VERSION] [--registry KEY\VALUE] [--expect DIR]
#            [--work WORK] [--seconds N]
# Exits with the installer's exit code (0: it handed over to the game's updater).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: $0 INSTALLER.exe --game DIR [--marker VERSION] [--registry KEY\\VALUE]" \
    "[--expect DIR] [--work WORK] [--seconds N]" >&2
  exit 2
}
fail() {
  echo "try.sh: $*" >&2
  exit 2
}
exe="" game="" marker_version="" registry="" expect="" work="" seconds=300
[ $# -gt 0 ] || usage
case "$1" in -h | --help) usage ;; esac
exe=$1
shift
while [ $# -gt 0 ]; do
  case "$1" in
    --game) game=${2:-}; shift 2 || usage ;;
    --marker) marker_version=${2:-}; shift 2 || usage ;;
    --registry) registry=${2:-}; shift 2 || usage ;;
    --expect) expect=${2:-}; shift 2 || usage ;;
    --work) work=${2:-}; shift 2 || usage ;;
    --seconds) seconds=${2:-}; shift 2 || usage ;;
    *) usage ;;
  esac
done
[ -f "$exe" ] || fail "$exe: no such file"
[ -d "$game" ] || fail "--game: $game is no folder"
[ -z "$expect" ] || [ -d "$expect" ] || fail "--expect: $expect is no folder"
[[ "$seconds" =~ ^[0-9]+$ ]] || fail "--seconds takes a whole number"
exe=$(realpath "$exe") game=$(realpath "$game")
[ -z "$expect" ] || expect=$(realpath "$expect")

# What the installer says of its game: its profile, as mkpayload reads it out of the exe.
profile=$("$here/mkpayload" list --json "$exe" 2>/dev/null) || fail "$exe is no installer mkpayload can read"
value() {
  printf '%s' "$profile" | /usr/bin/python3 -c 'import json, sys
p = json.load(sys.stdin).get("profile") or {}
path = sys.argv[1].split(".")
for key in path:
    p = p.get(key) if isinstance(p, dict) else None
print("" if p is None else ("true" if p is True else "false" if p is False else p))' "$1"
}
registry_key=$(value registry_key) registry_value=$(value registry_value)
marker=$(value marker) codepage=$(value gate_messages.code_page) output=$(value output)
logged=$(value log)
if [ -z "$registry_key" ]; then  # built without a profile: the default game's
  registry_key='Software\Harrowmere\Kesh' registry_value=InstallPath marker=list.mfm codepage=949
  output=SelfExtractor.exe logged=false
fi
if [ -n "$registry" ]; then
  registry_key=${registry%\\*} registry_value=${registry##*\\}
  if [ -z "$registry_key" ] || [ "$registry_key" = "$registry" ]; then
    fail "--registry takes KEY\\VALUE"
  fi
fi
machine=$(od -An -tx2 -j$(($(od -An -tu4 -j60 -N4 "$exe") + 4)) -N2 "$exe" | tr -d ' ')
case "$machine" in
  014c) arch=i686 ;;
  8664) arch=x86_64 ;;
  *) fail "$exe is no Windows program of either build (machine $machine)" ;;
esac

# The copy of the game, the download folder and the pictures.
work=${work:-$(mktemp -d "${TMPDIR:-/tmp}/try.XXXXXX")}
mkdir -p "$work"
work=$(realpath "$work")
rm -rf "$work/game" "$work/download" "$work/screenshots"
mkdir -p "$work/game" "$work/download" "$work/screenshots"
cp -a "$game/." "$work/game/"
[ -z "$marker_version" ] || printf '%s\r\n' "$marker_version" > "$work/game/$marker"
name=$(basename "$exe")
cp "$exe" "$work/download/$name"

# Wine's code page is the locale's: the profile's, made here when the system has it not.
declare -A locales=([874]=th_TH [1250]=pl_PL [1251]=ru_RU [1252]=en_US [1253]=el_GR [1254]=tr_TR
  [1255]=he_IL [1256]=ar_SA [1257]=lt_LT [1258]=vi_VN [932]=ja_JP [936]=zh_CN [949]=ko_KR
  [950]=zh_TW)
locale=${locales[${codepage:-1252}]:-en_US}
if [ ! -d "$work/locale/$locale.UTF-8" ]; then
  mkdir -p "$work/locale"
  localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" 2>/dev/null ||
    echo "try.sh: no $locale locale could be made (the locales package); Wine's code page stays" >&2
fi
export LOCPATH=$work/locale
# (This shell itself does not look in LOCPATH: only the programs it starts do.)
{ export LC_ALL=$locale.UTF-8; } 2>/dev/null

# shellcheck source=scripts/wine-env.sh
. "$here/scripts/wine-env.sh"
wine_env_start "$work/prefix" || exit 2
trap wine_env_stop EXIT
# A font for the letters of the profile's code page (Wine's own have none of the CJK scripts).
declare -A fonts=([932]=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
  [936]=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc [950]=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
  [949]=/usr/share/fonts/truetype/nanum/NanumGothic.ttf)
if [ -n "${fonts[${codepage:-0}]:-}" ]; then
  if [ -f "${fonts[$codepage]}" ]; then
    cp "${fonts[$codepage]}" "$WINEPREFIX/drive_c/windows/Fonts/"
  else
    echo "try.sh: ${fonts[$codepage]} is missing: the window shows boxes for the letters of code" \
      "page $codepage (install the fonts the README names)" >&2
  fi
fi
wine_run() {
  if [ "$arch" = i686 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    bash "$here/scripts/i386-emulation.sh" run /usr/lib/wine/wine "$@"
  elif [ "$arch" = i686 ]; then
    /usr/lib/wine/wine "$@"
  else
    "$WINE" "$@"
  fi
}
game_win=$("$WINE" winepath -w "$work/game" 2>/dev/null | tr -d '\r')
download_win=$("$WINE" winepath -w "$work/download" 2>/dev/null | tr -d '\r')
# The 32-bit installer reads the registry's 32-bit view, where a 32-bit game's setup writes.
view=$([ "$arch" = i686 ] && echo 32 || echo 64)
"$WINE" reg add "HKLM\\$registry_key" /v "$registry_value" /d "$game_win" /f "/reg:$view" >/dev/null
printf 'game: %s (HKLM\\%s\\%s, %s installer %s)\n' "$game_win" "$registry_key" "$registry_value" \
  "$arch" "$name"

# A picture of the screen each second, kept when it changed.
(
  n=0 last=""
  while sleep 1; do
    shot=$work/screenshots/$(printf '%03d' "$n").png
    import -display "$DISPLAY" -window root "png:$shot" 2>/dev/null || continue
    if [ -n "$last" ] && cmp -s "$shot" "$last"; then rm -f "$shot"; else last=$shot n=$((n + 1)); fi
  done
) &
shooter=$!
set +e
(cd "$work/download" && wine_run "$here/tools/$arch/watch_installer.exe" \
  "$download_win\\$name" "$download_win" "$seconds") > "$work/watch.log" 2>/dev/null
code=$?
set -e
# The last picture: what the run left on the screen.
sleep 1
kill "$shooter" 2>/dev/null || true
wait "$shooter" 2>/dev/null || true

echo "what the player saw (code page ${codepage:-1252}):"
iconv -f "CP${codepage:-1252}" -t UTF-8 -c < "$work/watch.log" | tr -d '\r' | sed 's/^/  /'
echo "exit code: $code ($([ "$code" = 0 ] && echo "handed over to the game's updater" || echo "no hand-over"))"
echo "pictures of the screen: $work/screenshots ($(find "$work/screenshots" -name '*.png' | wc -l))"
log=$(find "$WINEPREFIX/drive_c/users" -path "*/AppData/Local/${output%.exe}/${output%.exe}.log" 2>/dev/null | head -n 1)
if [ -n "$log" ]; then
  echo "the installer's log ($log):"
  tr -d '\r' < "$log" | sed 's/^/  /'
elif [ "$logged" = true ]; then
  echo "the installer wrote no log"
else
  echo "no log: the profile's log is off"
fi
status=$code
if [ -n "$expect" ]; then
  if diff -r "$expect" "$work/game"; then
    echo "the game's folder is $expect, file for file"
  else
    echo "try.sh: the game's folder ($work/game) is not $expect (above)" >&2
    status=1
  fi
fi
echo "work folder: $work (the game, the download folder, the prefix, the pictures)"
exit "$status"
