#!/usr/bin/env bash
# Runs Wine's 32-bit half on a machine whose kernel refuses 32-bit code: i386 ELF programs go to
# qemu-i386 (user-mode emulation) through a binfmt_misc registration that lives in a private user
# and mount namespace, seen only by the processes started inside it. Nothing is registered for
# the rest of the machine (that would slow every other Wine on it to minutes).
#   scripts/i386-emulation.sh fetch        put qemu-i386 10.x from bookworm-backports in build/emu
#                                          (or SE_EMU_DIR)
#                                          (a private apt state; the system's sources stay as they are)
#   scripts/i386-emulation.sh run CMD...   run CMD with i386 programs routed to it
#   scripts/i386-emulation.sh active       exit 0 when this process already sees the routing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
emu=${SE_EMU_DIR:-$root/build/emu}
qemu=$emu/qemu-i386
binfmt=/proc/sys/fs/binfmt_misc

fetch() {
  if [ -x "$qemu" ] && "$qemu" --version | grep -q 'version 1[0-9]\.'; then return 0; fi
  mkdir -p "$emu/apt/lists/partial" "$emu/apt/cache/archives/partial"
  # The mirror apt already uses, with the backports suite.
  local mirror
  # shellcheck disable=SC2016  # apt's own $(FIELD) syntax, not the shell's
  mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
    awk '$2 == "bookworm" { print $1; exit }')
  mirror=${mirror:-http://deb.debian.org/debian/}
  echo "deb ${mirror%/} bookworm-backports main" > "$emu/apt/sources.list"
  local apt=(apt-get -q -o Dir::Etc::SourceList="$emu/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$emu/apt/lists" -o Dir::Cache="$emu/apt/cache"
             -o APT::Sandbox::User=root)
  echo "i386-emulation: fetching qemu-user from bookworm-backports"
  "${apt[@]}" update >/dev/null
  (cd "$emu" && rm -f qemu-user_*.deb && "${apt[@]}" download qemu-user/bookworm-backports >/dev/null)
  dpkg-deb --fsys-tarfile "$emu"/qemu-user_*.deb | tar -x -O ./usr/bin/qemu-i386 > "$qemu.part"
  chmod +x "$qemu.part"
  mv "$qemu.part" "$qemu"
  rm -rf "$emu"/qemu-user_*.deb "$emu/apt/cache"
  "$qemu" --version | head -n 1
}

active() { [ -e "$binfmt/se-i386" ]; }

case "${1:-}" in
  fetch) fetch ;;
  active) active ;;
  run)
    shift
    if active; then exec "$@"; fi
    [ -x "$qemu" ] || fetch >&2
    # Inside: mount this namespace's own binfmt_misc and send i386 ELF files to qemu ('F' opens
    # the interpreter now, so it works from any mount and any path).
    # shellcheck disable=SC2016  # the inner script expands $0 and $@ itself
    exec unshare --user --map-root-user --mount --fork bash -c '
      set -e
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
      printf "%s" ":se-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$0:F" \
        > /proc/sys/fs/binfmt_misc/register
      exec "$@"' "$qemu" "$@"
    ;;
  *) echo "usage: $0 fetch | run CMD... | active" >&2; exit 2 ;;
esac
