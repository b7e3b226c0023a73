#!/usr/bin/env bash
# Every file includes what it uses. The test build compiles units in batches and with a
# precompiled header, which hide a missing include; here each unit is compiled on its own,
# without either, for syntax only (scripts/syntax_only_compile.sh). Only what changed since the
# last run is checked again.
#   scripts/check_includes.sh [build folder] [jobs] [--since COMMIT]
# With --since, only the units touched since COMMIT are compiled (scripts/units_touched_since.py):
# `make test` passes the commit of the last whole-tree run (scripts/includes_checked_at), so it
# pays for a change rather than for the tree. Move that commit on after a whole `make includes`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=${1:-build-includes}
jobs=${2:-$(nproc)}
since=
if [[ ${3:-} == --since ]]; then
  since=${4:?--since needs a commit}
  if [[ -z $(python3 scripts/units_touched_since.py "$since" --sources) ]]; then
    echo "Include check: no source file changed since ${since:0:12}"
    exit 0
  fi
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRVO_SYNTAX_ONLY=ON -DMIRVO_BUILD_BENCH=ON >/dev/null
# Only the tree's own files: the generated ones (compiled QML, moc output) include what their
# generators wrote, and took a fifth of a cold run.
mapfile -t units < <(ninja -C "$dir" -t targets all | sed -nE 's/^([^:]+\.o): CXX_COMPILER.*/\1/p' \
  | grep -Ev '/\.rcc/|_autogen/')
if [[ -n $since ]]; then
  mapfile -t units < <(printf '%s\n' "${units[@]}" | python3 scripts/units_touched_since.py "$since")
  echo "Include check: ${#units[@]} units touched since ${since:0:12}"
  ((${#units[@]})) || exit 0
fi
ninja -C "$dir" -j "$jobs" "${units[@]}"
