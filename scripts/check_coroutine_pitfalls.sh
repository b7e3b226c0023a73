#!/usr/bin/env bash
# Fails on the coroutine forms g++ 12 miscompiles (README, "Working on the code"); the scan itself
# is scripts/check_coroutine_pitfalls.py.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/check_coroutine_pitfalls.py"
