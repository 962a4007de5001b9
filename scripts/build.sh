#!/usr/bin/env bash
# Builds mkpayload for this machine and the installer for Windows, 32-bit and 64-bit.
#   scripts/build.sh [--payload FILE.gz [--codepage CP]] [--profile FILE.json] [--no-tests]
# Outputs: build/host/mkpayload, build/i686/SelfExtractor.exe, build/x86_64/SelfExtractor.exe (the
# profile's "output" names the exes; without --profile the default game is built), each written by
# mkpayload build from the tree's stub (build/<arch>/stub/SelfExtractor.exe, with its symbols).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
payload=""
codepage=""
profile=""
tests=ON
while [ $# -gt 0 ]; do
  case "$1" in
    --payload) payload=$(realpath "$2"); shift 2 ;;
    --codepage) codepage=${2:?}; shift 2 ;;
    --profile) profile=$(realpath "${2:?}"); shift 2 ;;
    --no-tests) tests=OFF; shift ;;
    *) echo "usage: $0 [--payload FILE.gz [--codepage CP]] [--profile FILE.json] [--no-tests]" >&2; exit 2 ;;
  esac
done
if [ -n "$payload" ] && [ ! -f "$payload" ]; then
  echo "build.sh: no payload file $payload" >&2; exit 2
fi
if [ -n "$profile" ] && [ ! -f "$profile" ]; then
  echo "build.sh: no profile file $profile" >&2; exit 2
fi
jobs=$(nproc)
# What the build needs, named in one line when it is missing (scripts/install-deps.sh installs it).
missing=()
for tool in cmake pkg-config g++ i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
for library in zlib libdeflate openssl; do
  pkg-config --exists "$library" 2>/dev/null || missing+=("$library")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build.sh: missing ${missing[*]}: run 'bash scripts/install-deps.sh' first (as root)" >&2
  exit 1
fi

echo "== host tools (build/host)"
cmake -S "$root" -B "$root/build/host" -DCMAKE_BUILD_TYPE=Release -DSE_HOST_TESTS=$tests >/dev/null
cmake --build "$root/build/host" -j "$jobs"
# A payload is checked as the installer will read it before anything embeds it.
if [ -n "$payload" ]; then
  bash "$root/scripts/check-payload.sh" "$root/build/host/mkpayload" "$payload" "$codepage"
fi

for arch in i686 x86_64; do
  echo "== installer, $arch (build/$arch)"
  cmake -S "$root" -B "$root/build/$arch" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-w64-mingw32.cmake" \
    -DMKPAYLOAD_EXECUTABLE="$root/build/host/mkpayload" \
    -DPAYLOAD="$payload" -DSE_PROFILE="$profile" -DSE_WINDOWS_TESTS=$tests >/dev/null
  cmake --build "$root/build/$arch" -j "$jobs"
done
exe=SelfExtractor.exe
if [ -n "$profile" ]; then
  exe=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["output"])' \
    "$root/build/i686/profile/profile.json")
fi
echo "== built: build/i686/$exe (ships), build/x86_64/$exe (tests)"
