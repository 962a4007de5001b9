#!/usr/bin/env bash
# Makes the release a patch team unpacks on any x86-64 Linux with glibc and uses with nothing
# else: mkpayload (every library but glibc linked in), the installer stubs of both architectures
# with their symbol files, the example profile, try.sh (an installer tried under Wine, with the
# scripts and the watcher of both architectures it runs), and a README of the commands (pack or
# diff, build, sign, try).
#   scripts/release.sh [--out DIR]     (default build/release; prints the archive's path)
# The stubs are the build trees' (build/i686, build/x86_64, built here if needed); the archive's
# bytes depend only on the commit (files sorted, owned by 0, dated at the commit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$(realpath -m "${2:?}"); shift 2 ;;
    *) echo "usage: $0 [--out DIR]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)
version=$(sed -n 's/^project(SelfExtractor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)

# mkpayload, portable.
cmake -S "$root" -B "$root/build/release-host" -DCMAKE_BUILD_TYPE=Release -DSE_PORTABLE=ON \
  -DSE_HOST_TESTS=OFF >/dev/null
cmake --build "$root/build/release-host" -j "$jobs" --target mkpayload >/dev/null
# The stubs: built in the trees build.sh makes, or in trees of their own.
stub_tree() {
  local arch=$1 tree=$root/build/$1
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    tree=$root/build/release-$arch
    cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-w64-mingw32.cmake" \
      -DMKPAYLOAD_EXECUTABLE="$root/build/release-host/mkpayload" -DSE_WINDOWS_TESTS=OFF >/dev/null ||
      return 1
  fi
  cmake --build "$tree" -j "$jobs" --target SelfExtractorStub watch_installer >/dev/null || return 1
  echo "$tree"
}

name=self-extractor-$version
stage=$out/stage/$name
rm -rf "$out/stage"
mkdir -p "$stage/examples" "$stage/scripts"
cp "$root/build/release-host/mkpayload" "$stage/"
cp "$root/scripts/try.sh" "$stage/"
cp "$root/scripts/wine-env.sh" "$root/scripts/i386-emulation.sh" "$stage/scripts/"
for arch in i686 x86_64; do
  tree=$(stub_tree "$arch")
  mkdir -p "$stage/stub/$arch"
  cp "$tree/stub/SelfExtractor.exe" "$tree/stub/SelfExtractor.debug" "$stage/stub/$arch/"
  mkdir -p "$stage/tools/$arch"
  cp "$tree/watch_installer.exe" "$stage/tools/$arch/"
done
cp -r "$root/examples/profiles/emberfall" "$stage/examples/"
# The README: the part of the patch team's guide between its two marks.
sed -n '/^<!-- release README begins -->$/,/^<!-- release README ends -->$/p' \
  "$root/docs/patch-team.md" | sed '1d;$d' > "$stage/README.txt"
if [ ! -s "$stage/README.txt" ]; then
  echo "release.sh: no release README between the marks of docs/patch-team.md" >&2
  exit 1
fi
archive=$out/$name-linux-x86_64.tar.gz
find "$stage" -exec touch -h -d "@$epoch" {} +
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$out/stage" -cf - "$name" |
  gzip -n -9 > "$archive.partial"
mv "$archive.partial" "$archive"
rm -rf "$out/stage"
echo "$archive"
