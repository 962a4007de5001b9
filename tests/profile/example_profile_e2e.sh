#!/usr/bin/env bash
# Writes the installer of the example game's profile (examples/profiles/emberfall) from this
# tree's stub with mkpayload build (nothing is compiled for the profile), checks its exe (version
# resource, manifest, icon, embedded profile, and what mkpayload reports of it), and runs its
# end-to-end cases under Wine against that game's registry value, marker and updater.
#   tests/profile/example_profile_e2e.sh ARCH BUILD_DIR MKPAYLOAD WINE_STATE
set -euo pipefail
arch=$1 build=$2 mkpayload=$3 state=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
profile=$root/examples/profiles/emberfall/profile.json
tree=$build/example-profile
rm -rf "$tree"
mkdir -p "$tree"
# The exe is written beside the tree's test programs, which run it.
exe=$build/EmberfallUpdate.exe pausing=$build/EmberfallUpdatePausing.exe
trap 'rm -f "$exe" "$pausing"' EXIT
"$mkpayload" build --stub "$build/stub/SelfExtractor.exe" --profile "$profile" \
  --payload "$build/sample-payload.gz" -o "$exe" >/dev/null
# The tests' pausing installer, of the same profile.
"$mkpayload" build --stub "$build/pausing-stub/SelfExtractor.exe" --profile "$profile" \
  --payload "$build/sample-payload.gz" -o "$pausing" >/dev/null
"$mkpayload" profile "$profile" > "$tree/profile.json"

/usr/bin/python3 "$root/tests/pe/check_pe.py" "$exe" "$build/sample-payload.gz" "$arch" \
  "$tree/profile.json" "$root/examples/profiles/emberfall/emberfall.ico"
"$mkpayload" list --json "$exe" | /usr/bin/python3 -c 'import json, sys
reported = json.load(sys.stdin)["profile"]
built = json.load(open(sys.argv[1], encoding="utf-8"))
assert reported == built, "mkpayload reports another profile: %r" % reported
profile = reported
assert profile["title"] == "Emberfall Update" and profile["manifest"] == "requireAdministrator"
print("mkpayload reports the profile: %s, %s" % (profile["title"], profile["registry_key"]))' \
  "$tree/profile.json"

# Signed, the exe is described by the game's title (the Windows prompt and the file's properties).
sign=$tree/sign
rm -rf "$sign"
mkdir -p "$sign"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Self-Extractor test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$sign/key.pem" -out "$sign/cert.pem" 2>/dev/null
cp "$exe" "$sign/signed.exe"
MKPAYLOAD=$mkpayload bash "$root/scripts/sign.sh" "$sign/signed.exe" --cert "$sign/cert.pem" \
  --key "$sign/key.pem" >/dev/null
osslsigncode verify -CAfile "$sign/cert.pem" -in "$sign/signed.exe" |
  grep -q "Text description: Emberfall Update$" || {
  echo "the signature does not carry the game's title" >&2
  exit 1
}
rm -rf "$sign"
echo "signed as the game's title"

tests=Installer.WhatTheProfileSetsIsWhatThePlayerMeets:Installer.SuccessfulRunInstallsHandsOverAndRemovesItself:Installer.AMarkerAndUpdaterPlantedBesideTheInstallerAreUsedOnlyByAStandardOne
log=$tree/e2e.log
(cd "$build" && SE_INSTALLER_UNDER_TEST=EmberfallUpdate.exe \
  SE_PAUSING_UNDER_TEST=EmberfallUpdatePausing.exe bash "$root/scripts/wine-run.sh" "$arch" \
  "$state" e2e_tests.exe --gtest_filter="$tests") > "$log" 2>&1 || {
  cat "$log"
  exit 1
}
for test in ${tests//:/ }; do
  grep -q "\[       OK \] $test" "$log" || { cat "$log"; exit 1; }
done
echo "the example game's installer: registry value, marker, updater, boxes and folders as profiled"
