#!/usr/bin/env bash
# Checks that the programs and libraries of a release build carry Debian's hardening (position-
# independent programs, stack protection, fortified libc calls, read-only relocations bound at
# start), the privileged two first: the network helper holds CAP_NET_ADMIN and the update step
# runs as root.
#
#   scripts/check_hardening.sh [BUILD_DIR]      # default: build (`make build`)
#   scripts/check_hardening.sh FILE...          # the given ELF files (scripts/build_deb.sh)
#
# hardening-check comes from Debian's devscripts (scripts/setup.sh). A debug build has no
# fortified calls and fails on purpose: the flags are the optimised builds' (CMakeLists.txt).
set -euo pipefail

die() { echo "check_hardening: $*" >&2; exit 1; }
command -v hardening-check >/dev/null || die "hardening-check is missing: run scripts/setup.sh (devscripts)"

files=()
if [[ $# -eq 1 && -d $1 ]] || [[ $# -eq 0 ]]; then
  bin="${1:-build}/bin"
  [[ -d $bin ]] || die "$bin is not a build's program folder: run make build first"
  for name in mirvo_core_helper mirvo_update_install mirvo_vpn libmirvo_engine.so libmirvo_core_client.so \
    libXray.so data/libapp.so; do
    [[ -f $bin/$name ]] || die "$bin/$name is missing"
    files+=("$bin/$name")
  done
else
  files=("$@")
fi

# Control-flow protection is not among Debian 12's hardening flags, and its C start files lack the
# marks it needs, so no program of this release can carry it: not asked for.
failed=0
for file in "${files[@]}"; do
  if ! out=$(hardening-check --nocfprotection "$file" 2>&1); then
    printf '%s\n' "$out" >&2
    failed=1
  fi
done
[[ $failed -eq 0 ]] || die "some files lack the hardening above"
echo "check_hardening: ${#files[@]} files hardened"
