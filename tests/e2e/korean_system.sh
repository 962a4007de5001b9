#!/usr/bin/env bash
# Runs the Korean-system end-to-end case: Wine under a ko_KR.UTF-8 locale (made here with
# localedef, into the build tree) takes code page 949 for ANSI and OEM, as the players' Windows.
#   tests/e2e/korean_system.sh ARCH BUILD_DIR WINE_STATE
set -euo pipefail
arch=$1 build=$2 state=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
locales=$build/locale
if [ ! -d "$locales/ko_KR.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i ko_KR -f UTF-8 "$locales/ko_KR.UTF-8"
fi
test=Installer.KoreanSystemInstallsCodePage949NamesAndShowsTheKoreanBoxes
log=$build/korean-system.log
(cd "$build" && LOCPATH=$locales LC_ALL=ko_KR.UTF-8 SE_KOREAN_SYSTEM=1 \
  bash "$root/scripts/wine-run.sh" "$arch" "$state" e2e_tests.exe --gtest_filter="$test") > "$log" 2>&1 || {
  cat "$log"
  exit 1
}
grep -q "\[       OK \] $test" "$log" || { cat "$log"; exit 1; }
echo "code page 949: names installed, boxes read back"
