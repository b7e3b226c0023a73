#!/usr/bin/env bash
# Compiler launcher of the include check (scripts/check_includes.sh): runs the compile command
# for syntax only and leaves an empty object behind, so Ninja checks a unit again only when it
# or a header it reads changes. Through ccache when there is one, with the paths taken relative
# to the checkout as the builds take them, so other checkouts reuse the results.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; i++)); do
  [[ ${args[i]} == -o ]] && output=${args[i + 1]}
done
if command -v ccache >/dev/null; then
  CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime \
    ccache "$@" -fsyntax-only
else
  "$@" -fsyntax-only
fi
if [[ -n $output ]]; then
  touch "$output"
fi
