#!/usr/bin/env bash
# Link launcher of the include check (scripts/check_includes.sh): its objects are empty, so there is
# nothing to link. Leaves the output behind so that targets depending on this one (tests that run
# a program or the core double) go on to check their own units.
set -euo pipefail
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; i++)); do
  if [[ ${args[i]} == -o ]]; then
    touch "${args[i + 1]}"
    exit 0
  fi
done
exec "$@"
