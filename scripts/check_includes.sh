#!/usr/bin/env bash
# Every file includes what it uses. The test build compiles units in batches and with a
# precompiled header, which hide a missing include; here each unit is compiled on its own,
# without either, for syntax only (scripts/syntax_only_compile.sh).
#   scripts/check_includes.sh [build folder] [jobs] [--changed]
# Without --changed every unit is checked (Ninja and ccache skip what passed before). With
# --changed (`make test`) only the units whose sources differ from those of the last run that
# passed in this folder (scripts/units_touched_since.py), so the cost follows the change under
# test and never the size of the tree. A run that passes keeps its sources as a Git tree
# (checked_sources in the folder); a folder without one starts from where the branch leaves its
# upstream, or else from the parent of the newest commit (all of a merge's branch).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=${1:-build-includes}
jobs=${2:-$(nproc)}
changed_only=
[[ ${3:-} == --changed ]] && changed_only=1
record=$dir/checked_sources
in_git=
git rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
[[ -n $in_git ]] || changed_only= # no history to compare with

# The sources as they are now, as a Git tree: HEAD with the working tree's changes to tracked
# files, written through an index of its own (the checkout's index is left alone).
snapshot() {
  local tmp
  tmp=$(mktemp -d)
  GIT_INDEX_FILE=$tmp/index git read-tree HEAD
  GIT_INDEX_FILE=$tmp/index git add -u
  GIT_INDEX_FILE=$tmp/index git write-tree
  rm -rf "$tmp"
}

checked_base() {
  local tree upstream fork
  if [[ -f $record ]] && tree=$(<"$record") && git cat-file -e "$tree^{tree}" 2>/dev/null; then
    echo "$tree the last check that passed here"
    return
  fi
  if upstream=$(git rev-parse -q --abbrev-ref '@{upstream}' 2>/dev/null) \
    && fork=$(git merge-base HEAD "$upstream") && [[ $fork != $(git rev-parse HEAD) ]]; then
    echo "$fork where the branch leaves $upstream"
    return
  fi
  if fork=$(git rev-parse -q --verify 'HEAD^'); then
    echo "$fork the newest commit's parent"
  else
    echo "$(git rev-parse HEAD) HEAD"
  fi
}

now=
[[ -z $in_git ]] || now=$(snapshot)
if [[ -n $changed_only ]]; then
  read -r since what < <(checked_base)
  if [[ -z $(python3 scripts/units_touched_since.py "$since" --sources) ]]; then
    echo "Include check: no source file changed since $what (${since:0:12})"
    mkdir -p "$dir" && echo "$now" >"$record"
    exit 0
  fi
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRVO_SYNTAX_ONLY=ON -DMIRVO_BUILD_BENCH=ON >/dev/null
# Only the tree's own files: the generated ones (compiled QML, moc output) include what their
# generators wrote, and took a fifth of a cold run.
mapfile -t units < <(ninja -C "$dir" -t targets all | sed -nE 's/^([^:]+\.o): CXX_COMPILER.*/\1/p' \
  | grep -Ev '/\.rcc/|_autogen/')
if [[ -n $changed_only ]]; then
  mapfile -t units < <(printf '%s\n' "${units[@]}" | python3 scripts/units_touched_since.py "$since")
  echo "Include check: ${#units[@]} units changed since $what (${since:0:12})"
fi
if ((${#units[@]})); then
  ninja -C "$dir" -j "$jobs" "${units[@]}"
fi
[[ -z $now ]] || echo "$now" >"$record"
