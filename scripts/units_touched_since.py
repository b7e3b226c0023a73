#!/usr/bin/env python3
"""Prints the object files (read from stdin, one per line, as Ninja names them) that must be
compiled on their own again after the changes since a commit or a tree of sources that passed the
check (scripts/check_includes.sh). The include check of `make test` compiles only these, so its
cost follows the size of a change rather than the size of the tree:

- every changed unit (a unit includes its own header first, so this also shows that the header
  stands alone);
- for a changed header without a unit of its own, the units that include it;
- for a header that dropped an #include line, every unit that reads it, directly or through other
  headers: those may have used what it no longer brings in.

    units_touched_since.py <commit or tree> < objects
    units_touched_since.py <commit or tree> --sources    (the selected source files instead)

Includes are matched by path suffix ("core/json.h" is every file of the tree ending in
/core/json.h), which errs towards checking too much. A base Git does not know selects every unit.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")


def git_lines(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout.splitlines()


def object_source(obj):
    # app/CMakeFiles/app.dir/src/core/json.cpp.o -> app/src/core/json.cpp; CMake writes ".." as "__"
    folder, _, rest = obj.partition("/CMakeFiles/")
    inner = rest.split(".dir/", 1)[-1][: -len(".o")]
    inner = "/".join(".." if part == "__" else part for part in inner.split("/"))
    return os.path.normpath(os.path.join(folder if folder != obj else "", inner))


def main():
    base = sys.argv[1]
    sources_only = sys.argv[2:] == ["--sources"]
    objects = [] if sources_only else [line.strip() for line in sys.stdin if line.strip()]
    try:
        changed = set(git_lines("diff", "--name-only", base, "--"))
    except subprocess.CalledProcessError:
        print("\n".join(objects) if objects else "(every unit)")
        return
    untracked = git_lines("ls-files", "--others", "--exclude-standard")
    changed |= set(untracked)
    files = [f for f in git_lines("ls-files") + untracked if f.endswith(SOURCE_SUFFIXES) and Path(f).is_file()]

    by_file_name = {}
    for name in files:
        by_file_name.setdefault(Path(name).name, []).append(name)
    readers = {}  # header -> files that include it
    for name in files:
        for included in INCLUDE.findall(Path(name).read_text(errors="replace")):
            for header in by_file_name.get(Path(included).name, ()):
                if header == included or header.endswith("/" + included):
                    readers.setdefault(header, set()).add(name)

    def readers_through_headers(header):
        found, pending = set(), [header]
        while pending:
            for reader in readers.get(pending.pop(), ()):
                if reader not in found:
                    found.add(reader)
                    pending.append(reader)
        return found

    known = set(files)
    changed = {f for f in changed if f in known}
    touched = {f for f in changed if f.endswith(".cpp")}
    for header in changed - touched:
        own_unit = str(Path(header).with_suffix(".cpp"))
        if own_unit in known:
            touched.add(own_unit)
        else:
            touched |= readers.get(header, set())
        dropped = [line for line in git_lines("diff", "-U0", base, "--", header)
                   if INCLUDE.match(line[1:]) and line.startswith("-")]
        if dropped:
            touched |= readers_through_headers(header)
    touched = {f for f in touched if f.endswith(".cpp")}

    if sources_only:
        print("\n".join(sorted(touched)))
    for obj in objects:
        if object_source(obj) in touched:
            print(obj)


if __name__ == "__main__":
    main()
