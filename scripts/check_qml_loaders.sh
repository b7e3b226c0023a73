#!/usr/bin/env bash
# Qt 6.4's Loader makes its item in a context of its own, so it refuses a component bound to the
# file that declares it ("Cannot instantiate bound component outside its creation context") and
# the page stays empty. A file with bound components loads its pages by file instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
while IFS= read -r file; do
    if grep -n 'sourceComponent:' "$file"; then
        echo "$file: a Loader is given a component bound to this file; load the page by its file" >&2
        status=1
    fi
done < <(grep -rl --include='*.qml' '^pragma ComponentBehavior: Bound' app/qml)
exit $status
