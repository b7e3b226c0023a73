#!/usr/bin/env bash
# Fails when a task is awaited straight in an if or while condition: with g++ 12 such a coroutine
# can resume into a broken frame once the task really suspends (README, "Working on the code").
# Awaiting a named task there is fine: `if (co_await std::move(check))`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
found=$(grep -rnE '(if|while) \(!?co_await [^)]*\(' app/src runner corelib engine tests bench \
  --include='*.cpp' --include='*.h' | grep -vE 'co_await std::move\(' || true)
if [[ -n $found ]]; then
  printf 'A task awaited straight in a condition; name its result first:\n%s\n' "$found" >&2
  exit 1
fi
