#!/usr/bin/env bash
# Checks a payload as the installer will read it, before a build embeds it: the same checks and
# words as `mkpayload list`. Exits 1, with mkpayload's sentence, for a file that is no payload
# (random bytes, an empty or cut-off file, a damaged one).
#   scripts/check-payload.sh MKPAYLOAD PAYLOAD [CODEPAGE]
set -euo pipefail
mkpayload=$1 payload=$2 codepage=${3:-}
args=(list "$payload")
[ -z "$codepage" ] || args+=(--codepage "$codepage")
if ! "$mkpayload" "${args[@]}" >/dev/null; then
  echo "check-payload: $payload cannot be embedded: the installer would refuse it (above)" >&2
  exit 1
fi
