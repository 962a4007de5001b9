#!/usr/bin/env bash
# Signs a copy of the built installer with a certificate made here, checks the signature, lists
# the signed file's payload, and runs the signed file end to end under Wine.
#   tests/sign/sign_test.sh ARCH BUILD_DIR MKPAYLOAD WINE_STATE
set -euo pipefail
arch=$1 build=$2 mkpayload=$3 state=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/sign-test
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Self-Extractor test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cp "$build/SelfExtractor.exe" "$work/signed.exe"
bash "$root/scripts/sign.sh" "$work/signed.exe" --cert "$work/cert.pem" --key "$work/key.pem"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" > "$work/verify.txt"
grep -q "Signature verification: ok" "$work/verify.txt"
# An exe built without a profile is described as always.
grep -q "Text description: Self-Extractor$" "$work/verify.txt"
echo "signature verified"

# The description and the publisher's page given on the command line.
cp "$build/SelfExtractor.exe" "$work/described.exe"
bash "$root/scripts/sign.sh" "$work/described.exe" --cert "$work/cert.pem" --key "$work/key.pem" \
  --description "Emberfall Update" --url "https://example.com/support" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/described.exe" > "$work/verify.txt"
grep -q "Text description: Emberfall Update$" "$work/verify.txt"
grep -q "URL description: https://example.com/support$" "$work/verify.txt"
echo "description and page given"

# A signing time that is not seconds since 1970 is refused, and the exe is left as it was.
cp "$build/SelfExtractor.exe" "$work/unsigned.exe"
if SOURCE_DATE_EPOCH=yesterday bash "$root/scripts/sign.sh" "$work/unsigned.exe" \
  --cert "$work/cert.pem" --key "$work/key.pem" 2>"$work/err"; then
  echo "a bad SOURCE_DATE_EPOCH was taken" >&2
  exit 1
fi
grep -q 'SOURCE_DATE_EPOCH must be seconds since 1970' "$work/err"
cmp "$work/unsigned.exe" "$build/SelfExtractor.exe"
echo "bad signing time refused"

# The payload of the signed file is the one that was built in.
diff <("$mkpayload" list "$work/signed.exe") <("$mkpayload" list "$build/SelfExtractor.exe")
echo "payload listed"

# A signed file, unchanged, installs and hands over.
run_signed() {
  local windows_path="Z:${work//\//\\}\\$1"
  (cd "$build" && SE_SIGNED_INSTALLER=$windows_path bash "$root/scripts/wine-run.sh" "$arch" \
    "$state" e2e_tests.exe --gtest_filter=Installer.SignedInstallerRunsAsBuilt) > "$work/run.log" 2>&1 || {
    cat "$work/run.log"
    exit 1
  }
  grep -q "\[       OK \] Installer.SignedInstallerRunsAsBuilt" "$work/run.log"
}
run_signed signed.exe
echo "signed installer ran end to end"

# The same with the payload after the image: the signature covers it (a byte changed in the
# payload fails the check), mkpayload lists it, and the signed file installs.
cp "$build/SelfExtractorOverlay.exe" "$work/overlay.exe"
bash "$root/scripts/sign.sh" "$work/overlay.exe" --cert "$work/cert.pem" --key "$work/key.pem" \
  >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/overlay.exe" | grep -q "Signature verification: ok"
diff <("$mkpayload" list "$work/overlay.exe") <("$mkpayload" list "$build/overlay-payload.gz")
# The payload's last byte lies just before the signature (8-byte aligned after it).
cp "$work/overlay.exe" "$work/changed.exe"
offset=$(/usr/bin/python3 -c 'import pefile, struct, sys
pe = pefile.PE(sys.argv[1])
setup = [t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.name and str(t.name) == "SETUP"][0]
entry = [e for e in setup.directory.entries if e.id == 2001][0].directory.entries[0].data.struct
record = pe.get_data(entry.OffsetToData, entry.Size)
start, size, _ = struct.unpack_from("<QQQ", record, 8)
print(start + size - 1)' "$work/changed.exe")
printf '\x55' | dd of="$work/changed.exe" bs=1 seek="$offset" conv=notrunc status=none
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/changed.exe" >/dev/null 2>&1; then
  echo "a changed payload after the image still verifies" >&2
  exit 1
fi
run_signed overlay.exe
echo "signed installer with its payload after the image verified, listed and ran end to end"
