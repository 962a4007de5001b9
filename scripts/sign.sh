#!/usr/bin/env bash
# Signs a built installer with Authenticode (osslsigncode), in place.
#   scripts/sign.sh EXE --cert CERT.pem --key KEY.pem [--pass-file FILE] [--timestamp URL]
#                   [--description TEXT] [--url URL]
# The signature's description (what the Windows prompt and the file's properties show) is the
# game's title from the profile built into the exe (read with mkpayload), or --description;
# "Self-Extractor" for an exe built without a profile. --url adds the publisher's page.
# The certificate (PEM, with its chain) and the key stay where they are; the key's passphrase, if
# it has one, is read from a file, never from the command line. The signature covers the whole
# file, the payload included: sign after the last change to the exe. With SOURCE_DATE_EPOCH set,
# that is the signing time, so the same exe, key and time give the same signed bytes (a
# timestamp server's countersignature differs on every run).
set -euo pipefail
usage() { echo "usage: $0 EXE --cert CERT.pem --key KEY.pem [--pass-file FILE] [--timestamp URL] [--description TEXT] [--url URL]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || usage
exe=$1
shift
cert="" key="" pass="" timestamp="" description="" url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --pass-file) pass=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --description) description=${2:?}; shift 2 ;;
    --url) url=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
if [ ! -f "$exe" ] || [ ! -f "$cert" ] || [ ! -f "$key" ]; then usage; fi
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

if [ -z "$description" ]; then
  description=Self-Extractor
  mkpayload=${MKPAYLOAD:-$root/build/host/mkpayload}
  if [ -x "$mkpayload" ]; then
    title=$("$mkpayload" list --json "$exe" 2>/dev/null | /usr/bin/python3 -c 'import json, sys
profile = json.load(sys.stdin).get("profile")
if isinstance(profile, str):
    profile = json.loads(profile)
print(profile["title"] if profile else "")') || title=""
    [ -z "$title" ] || description=$title
  fi
fi
args=(sign -certs "$cert" -key "$key" -h sha256 -n "$description" -in "$exe" -out "$exe.signing")
[ -n "$url" ] && args+=(-i "$url")
[ -n "$pass" ] && args+=(-readpass "$pass")
[ -n "$timestamp" ] && args+=(-ts "$timestamp")
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  case "$SOURCE_DATE_EPOCH" in
    *[!0-9]*) echo "sign.sh: SOURCE_DATE_EPOCH must be seconds since 1970, not \"$SOURCE_DATE_EPOCH\"" >&2; exit 2 ;;
  esac
  args+=(-time "$SOURCE_DATE_EPOCH")
fi
rm -f "$exe.signing"
if ! osslsigncode "${args[@]}" >/dev/null; then
  rm -f "$exe.signing"
  echo "sign.sh: signing $exe failed" >&2
  exit 1
fi
mv "$exe.signing" "$exe"
echo "signed: $exe"
