#!/usr/bin/env bash
# Wine for this project's runs: an X display, a Wine prefix in build/ able to run both builds, and
# a persistent wineserver.
#
# Sourced (demo.sh, bench/run.sh): wine_env_start [PREFIX] sets DISPLAY, WINEPREFIX, WINEDEBUG and
# WINE; wine_env_stop stops what it started (callers trap it on EXIT).
# As a command (the CTest fixtures of the Windows trees):
#   scripts/wine-env.sh start STATE   starts the same and writes what it started to STATE
#   scripts/wine-env.sh stop STATE    stops it
# SE_WINEPREFIX names another prefix; SE_DISPLAY an X display of your own (to watch a run) instead
# of a private Xvfb.
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
SE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A prefix made inside the i386 emulation, so its 32-bit half (syswow64) is set up too; remade
# when this project made it with another Wine. A prefix this project did not make (a folder
# with files but without the stamp, such as the engineer's own ~/.wine) is never removed, reset or
# changed: it is refused.
wine_env_prefix() {
  local stamp
  stamp="wow64 $("$WINE" --version 2>/dev/null)"
  [ "$(cat "$WINEPREFIX/.se-prefix" 2>/dev/null)" = "$stamp" ] && return 0
  if [ ! -f "$WINEPREFIX/.se-prefix" ] && [ -d "$WINEPREFIX" ] &&
    [ -n "$(ls -A "$WINEPREFIX" 2>/dev/null)" ]; then
    echo "wine: $WINEPREFIX is a Wine prefix this project did not make; it stays as it is." \
      "Name a new or empty folder in SE_WINEPREFIX." >&2
    return 1
  fi
  (
    flock 9
    [ "$(cat "$WINEPREFIX/.se-prefix" 2>/dev/null)" = "$stamp" ] && exit 0
    echo "wine: creating the prefix $WINEPREFIX (once, about 20 to 40 s)"
    "$WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    bash "$SE_ROOT/scripts/i386-emulation.sh" run "$WINE" wineboot -i >/dev/null 2>&1 || true
    "$WINESERVER" -w >/dev/null 2>&1 || true
    printf '%s\n' "$stamp" > "$WINEPREFIX/.se-prefix"
  ) 9> "$WINEPREFIX.lock"
  # Wine finds fonts-wine's fonts (Tahoma for the dialog, Marlett for the caption's buttons) in
  # the prefix's Fonts folder.
  cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
}

wine_env_start() {
  export WINEPREFIX=${1:-${SE_WINEPREFIX:-$SE_ROOT/build/wineprefix}}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINE WINESERVER
  XVFB_PID=""
  if [ -n "${SE_DISPLAY:-}" ]; then
    export DISPLAY=$SE_DISPLAY
  else
    # Xvfb takes the first free display itself and says which one.
    local number
    number=$(mktemp)
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" </dev/null \
      >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
    if [ ! -s "$number" ]; then
      rm -f "$number"
      kill "$XVFB_PID" >/dev/null 2>&1 || true
      echo "wine: Xvfb did not start, so there is no display to run on (install xvfb, or name" \
        "a display of your own in SE_DISPLAY)" >&2
      return 1
    fi
    DISPLAY=:$(tr -d '\n' < "$number")
    export DISPLAY
    rm -f "$number"
  fi
  wine_env_prefix || return 1
  # A wineserver keeps the display it started on: let one left from an earlier run go first.
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  "$WINESERVER" -p >/dev/null 2>&1 || true
  # No window manager under Xvfb: unmanaged windows hide without the 2 s stall.
  "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # A crashing program ends at once instead of waiting in the debugger, in both registry views.
  local view
  for view in 32 64; do
    "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 0 /f \
      /reg:$view >/dev/null 2>&1
    "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' \
      /f /reg:$view >/dev/null 2>&1
  done
}

wine_env_stop() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" >/dev/null 2>&1 || true; fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  state=${2:?usage: $0 start|stop STATE}
  case "$1" in
    start)
      wine_env_start "${SE_WINEPREFIX:-}" || exit 1
      printf 'export DISPLAY=%q WINEPREFIX=%q WINEDEBUG=-all WINEDLLOVERRIDES=%q\nXVFB_PID=%q\n' \
        "$DISPLAY" "$WINEPREFIX" "$WINEDLLOVERRIDES" "$XVFB_PID" > "$state"
      echo "wine: display $DISPLAY, prefix $WINEPREFIX"
      ;;
    stop)
      if [ -f "$state" ]; then
        # shellcheck source=/dev/null
        . "$state"
        wine_env_stop
        rm -f "$state"
      fi
      ;;
    *) echo "usage: $0 start|stop STATE" >&2; exit 2 ;;
  esac
fi
