#!/usr/bin/env bash
# Signs a built installer with Authenticode (osslsigncode), in place.
#   scripts/sign.sh EXE --cert CERT.pem --key KEY.pem [--pass-file FILE] [--timestamp URL]
# The certificate (PEM, with its chain) and the key stay where they are; the key's passphrase, if
# it has one, is read from a file, never from the command line. The signature covers the whole
# file, the payload included: sign after the last change to the exe. With SOURCE_DATE_EPOCH set,
# that is the signing time, so the same exe, key and time give the same signed bytes (a
# timestamp server's countersignature differs on every run).
set -euo pipefail
usage() { echo "usage: $0 EXE --cert CERT.pem --key KEY.pem [--pass-file FILE] [--timestamp URL]" >&2; exit 2; }
[ $# -ge 1 ] || usage
exe=$1
shift
cert="" key="" pass="" timestamp=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --pass-file) pass=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
if [ ! -f "$exe" ] || [ ! -f "$cert" ] || [ ! -f "$key" ]; then usage; fi
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

args=(sign -certs "$cert" -key "$key" -h sha256 -n "Self-Extractor" -in "$exe" -out "$exe.signing")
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
