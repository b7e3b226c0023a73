#!/usr/bin/env bash
# Compiler launcher of the include check (scripts/check_includes.sh): runs the compile command
# for syntax only and leaves an empty object behind, so Ninja checks a unit again only when it
# or a header it reads changes.
set -euo pipefail
output=
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; i++)); do
  [[ ${args[i]} == -o ]] && output=${args[i + 1]}
done
"$@" -fsyntax-only
if [[ -n $output ]]; then
  touch "$output"
fi
