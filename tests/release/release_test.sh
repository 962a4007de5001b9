#!/usr/bin/env bash
# The release as a patch team gets it: made by scripts/release.sh, unpacked in a clean folder,
# and used there with nothing else (a clean environment, only the system's own tools and the
# signer): mkpayload links nothing but glibc, packs a folder, writes the installer of both
# architectures from the example profile, the exe is signed and verifies, and lists its payload.
# mkpayload of the release writes the same bytes as the build's route (build/i686's installer,
# when that tree holds the default game with the sample payload).
#   tests/release/release_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/release-test
rm -rf "$work"
mkdir -p "$work/clean" "$work/game/data"
trap 'rm -rf "$work"' EXIT

archive=$(bash "$root/scripts/release.sh" --out "$work/out")
tar -xzf "$archive" -C "$work/clean"
cd "$work/clean"/self-extractor-*
run() { env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$@"; }

# Only glibc's libraries are needed.
needed=$(readelf -d mkpayload | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for library in $needed; do
  case "$library" in
    libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | ld-linux-x86-64.so.2) ;;
    *) echo "mkpayload needs $library, which is not part of glibc" >&2; exit 1 ;;
  esac
done
echo "mkpayload needs only glibc: $needed"

# The README is the patch team's guide's release part: the three commands, as the guide has them.
for command in "./mkpayload pack" "./mkpayload diff" "./mkpayload build" "osslsigncode sign"; do
  grep -qF "$command" README.txt || { echo "README.txt lacks $command" >&2; exit 1; }
done

printf 'new notes\n' > "$work/game/patchnotes.txt"
head -c 100000 /dev/urandom > "$work/game/data/maps.dat"
run ./mkpayload pack "$work/game" -o "$work/update.gz" >/dev/null
run ./mkpayload build --profile examples/emberfall/profile.json --payload "$work/update.gz" \
  -o "$work/Update.exe"
run ./mkpayload build --arch x86_64 --profile examples/emberfall/profile.json \
  --payload "$work/update.gz" -o "$work/Update64.exe"
[ "$(od -An -tx2 -j$(($(od -An -tu4 -j60 -N4 "$work/Update64.exe") + 4)) -N2 "$work/Update64.exe" | tr -d ' ')" = 8664 ] || {
  echo "--arch x86_64 did not write the 64-bit installer" >&2
  exit 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Self-Extractor test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
run osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Emberfall Update" \
  -h sha256 -in "$work/Update.exe" -out "$work/Update-signed.exe" >/dev/null
run osslsigncode verify -CAfile "$work/cert.pem" -in "$work/Update-signed.exe" |
  grep -q "Signature verification: ok"
run ./mkpayload list "$work/Update-signed.exe" > "$work/listed.txt"
grep -q "^data\\\\maps.dat  100000 bytes" "$work/listed.txt"
grep -q "^patchnotes.txt  10 bytes" "$work/listed.txt"
echo "unpacked release: packed, built (both architectures), signed, verified and listed"

# try.sh tries the signed installer as a player's machine runs it: the example game at the
# profile's minimum version, with a stand-in for its updater, becomes the game and the update.
for layout in try.sh scripts/wine-env.sh scripts/i386-emulation.sh tools/i686/watch_installer.exe \
  tools/x86_64/watch_installer.exe; do
  [ -f "$layout" ] || { echo "the release lacks $layout" >&2; exit 1; }
done
mkdir -p "$work/player" "$work/expected"
cp tools/x86_64/watch_installer.exe "$work/player/patcher.exe"  # exits at once, as an updater may
cp -a "$work/player/." "$work/expected/"
printf '20240315\r\n' > "$work/expected/version.txt"
cp -a "$work/game/." "$work/expected/"
# The emulator install-deps fetched, not a second one in the unpacked release.
if ! run SE_EMU_DIR="$root/build/emu" ./try.sh "$work/Update-signed.exe" --game "$work/player" \
  --marker 20240315 --expect "$work/expected" --work "$work/try" > "$work/try.log" 2>&1; then
  cat "$work/try.log"
  echo "try.sh did not install the example game's update" >&2
  exit 1
fi
for line in "installed patchnotes.txt (10 bytes)" "exit code: 0 (handed over" \
  "installed data\\maps.dat (100000 bytes)" "is $work/expected, file for file"; do
  grep -qF "$line" "$work/try.log" || { cat "$work/try.log"; echo "try.sh did not say: $line" >&2; exit 1; }
done
[ -n "$(find "$work/try/screenshots" -name '*.png')" ] || { echo "try.sh kept no picture" >&2; exit 1; }
sed 's/^/  try.sh: /' "$work/try.log"
echo "try.sh installed the example game's update under Wine and found the expected folder"

# The same stub, profile and payload: the same bytes, whichever way the exe was written.
tree=$root/build/i686
if [ -f "$tree/SelfExtractor.exe" ] && [ -f "$tree/sample-payload.gz" ] &&
  ! grep -q '^SE_PROFILE:FILEPATH=.' "$tree/CMakeCache.txt"; then
  run ./mkpayload build --payload "$tree/sample-payload.gz" -o "$work/Default.exe" >/dev/null
  cmp "$work/Default.exe" "$tree/SelfExtractor.exe"
  echo "the release's mkpayload writes build/i686's installer byte for byte"
fi
