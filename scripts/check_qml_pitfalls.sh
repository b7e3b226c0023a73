#!/usr/bin/env bash
# Two ways this Qt's QML fails quietly, each leaving a page empty or dead:
#
# - Qt 6.4's Loader makes its item in a context of its own, so it refuses a component bound to the
#   file that declares it ("Cannot instantiate bound component outside its creation context") and
#   the page stays empty. A file with bound components loads its pages by file instead.
# - Inside a delegate, a name is looked up on the delegate's own item before the ids of the file
#   around it: an id named after a property every Item has ("layer", "parent", "data"…) means
#   that property there, and calls through it fail.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
while IFS= read -r file; do
    if grep -n 'sourceComponent:' "$file"; then
        echo "$file: a Loader is given a component bound to this file; load the page by its file" >&2
        status=1
    fi
done < <(grep -rl --include='*.qml' '^pragma ComponentBehavior: Bound' app/qml)
item_properties='layer|parent|data|children|resources|states|state|transitions|anchors|visible|enabled|opacity|clip|scale|rotation|transform|focus|x|y|z|width|height'
if grep -rnE --include='*.qml' "^\s*id:\s*($item_properties)\s*$" app/qml; then
    echo "an id above is named after a property of every Item; give it a name of its own" >&2
    status=1
fi
exit $status
