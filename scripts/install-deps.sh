#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian machine, and fetches the
# i386 emulator (scripts/i386-emulation.sh). Safe to run again: what is present is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake make pkg-config
  g++ zlib1g-dev libssl-dev libdeflate-dev nlohmann-json3-dev
  clang libclang-rt-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  googletest
  wine64 wine32:i386 fonts-wine
  xvfb xauth xdotool imagemagick
  locales
  osslsigncode openssl
  python3 python3-pefile
  shellcheck clang-format
  gzip tar git
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# Another apt (an unattended upgrade) may hold the lock: wait for it rather than fail.
apt_options=(-o DPkg::Lock::Timeout=600)

# Wine's 32-bit loader runs the shipped 32-bit build.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  added_architecture=1
fi

missing=()
for p in "${packages[@]}"; do
  # Only a fully installed package counts; a half-configured one is installed again.
  if [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" != "ii " ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ -z "${added_architecture:-}" ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get "${apt_options[@]}" update -q
  $SUDO apt-get "${apt_options[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

bash "$root/scripts/i386-emulation.sh" fetch
