#!/usr/bin/env bash
# Two clones of this commit, in different folders and checked out at different times, build the
# same installer, symbol file and sample payload, byte for byte, and sign to the same bytes; an
# installer for a profile is the same bytes whether the build wrote it (build.sh --profile) or
# mkpayload build did from the other clone's stub.
#   tests/repro/reproducible_build.sh SOURCE_DIR MKPAYLOAD WORK_DIR
set -euo pipefail
root=$1 mkpayload=$2 work=$3
if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  echo "not a git checkout: nothing to clone"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
hours=0
for clone in a b; do
  git clone -q "$root" "$work/$clone"
  # Checked out at another time: the files' times differ between the clones.
  hours=$((hours + 5))
  touch -d "@$(($(date +%s) + hours * 3600))" "$work/$clone"/examples/sample-patch/*
  cmake -S "$work/$clone" -B "$work/$clone/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$work/$clone/cmake/i686-w64-mingw32.cmake" \
    -DMKPAYLOAD_EXECUTABLE="$mkpayload" -DSE_WINDOWS_TESTS=OFF >/dev/null
  cmake --build "$work/$clone/build" -j "$(nproc)" --target SelfExtractor >/dev/null
done
# Each exe signed with one key at one signing time, as a release would be.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Self-Extractor test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
for clone in a b; do
  cp "$work/$clone/build/SelfExtractor.exe" "$work/$clone/build/signed.exe"
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) bash "$root/scripts/sign.sh" \
    "$work/$clone/build/signed.exe" --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null
done
# The example game's installer: clone a's build writes it (reconfigured with the profile, only the
# installer is written again), mkpayload build writes it from clone b's stub and payload.
profile=$root/examples/profiles/emberfall/profile.json
cmake -S "$work/a" -B "$work/a/build" -DSE_PROFILE="$profile" >/dev/null
cmake --build "$work/a/build" --target SelfExtractor >/dev/null
"$mkpayload" build --stub "$work/b/build/stub/SelfExtractor.exe" --profile "$profile" \
  --payload "$work/b/build/sample-payload.gz" -o "$work/b/build/EmberfallUpdate.exe" >/dev/null
status=0
for file in SelfExtractor.exe stub/SelfExtractor.debug signed.exe sample-payload.gz \
  EmberfallUpdate.exe; do
  if cmp "$work/a/build/$file" "$work/b/build/$file"; then
    echo "same bytes: $file ($(sha256sum < "$work/a/build/$file" | cut -c1-16)...)"
  else
    status=1
  fi
done
rm -rf "$work"
exit $status
