#!/usr/bin/env python3
"""Prints the object files (read from stdin, one per line, as Ninja names them) whose source file
changed since a commit or includes a header that changed since it. The include check of `make test`
compiles only these, so its cost follows the size of a change rather than the size of the tree.
A unit includes its own header first, so compiling it also shows that the header stands alone; a
unit that reads a changed header directly is checked because that header may have stopped
including something the unit used through it.

    units_touched_since.py <commit> < objects
    units_touched_since.py <commit> --sources    (the touched source files instead)

Includes are matched by path suffix ("core/json.h" is every file of the tree ending in
/core/json.h), which errs towards checking too much. A commit Git does not know (a shallow clone)
selects every unit.
"""

import re
import subprocess
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")


def git_lines(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout.splitlines()


def object_source(obj):
    # app/CMakeFiles/app.dir/src/core/json.cpp.o -> app/src/core/json.cpp
    folder, _, rest = obj.partition("/CMakeFiles/")
    inner = rest.split(".dir/", 1)[-1]
    return str(Path(folder if folder != obj else "", inner[: -len(".o")]))


def main():
    base = sys.argv[1]
    sources_only = sys.argv[2:] == ["--sources"]
    objects = [] if sources_only else [line.strip() for line in sys.stdin if line.strip()]
    try:
        changed = set(git_lines("diff", "--name-only", base, "--"))
        changed |= set(git_lines("ls-files", "--others", "--exclude-standard"))
    except subprocess.CalledProcessError:
        print("\n".join(objects) if objects else "(every unit)")
        return
    files = [f for f in git_lines("ls-files") + git_lines("ls-files", "--others", "--exclude-standard")
             if f.endswith(SOURCE_SUFFIXES) and Path(f).is_file()]

    by_file_name = {}
    for name in files:
        by_file_name.setdefault(Path(name).name, []).append(name)
    readers = {}  # header -> files that include it
    for name in files:
        for included in INCLUDE.findall(Path(name).read_text(errors="replace")):
            for header in by_file_name.get(Path(included).name, ()):
                if header == included or header.endswith("/" + included):
                    readers.setdefault(header, set()).add(name)

    touched = {f for f in changed if f.endswith(SOURCE_SUFFIXES)}
    for header in list(touched):
        touched |= readers.get(header, set())

    if sources_only:
        print("\n".join(sorted(touched)))
    for obj in objects:
        if object_source(obj) in touched:
            print(obj)


if __name__ == "__main__":
    main()
