#!/usr/bin/env python3
"""Finds the forms g++ 12 miscompiles in a coroutine (README, "Working on the code").

Inside one co_await expression (from `co_await` to the end of its statement):
  - a task awaited straight in an if or while condition: `if (co_await check())`;
  - an aggregate built in place: `{.force = true}`;
  - a conditional operator: `a ? b : c`;
  - a lambda with captures, which becomes a temporary std::function or closure.
Awaiting a named task in a condition is fine: `if (co_await std::move(check))`.
Give such values a name in a local first. Prints each finding and exits 1 when there is one.
"""
import pathlib
import re
import sys

ROOTS = ("app/src", "runner", "corelib", "engine", "tests", "bench", "fuzz")

AGGREGATE = re.compile(r"\{\s*\.[A-Za-z_]\w*\s*=")
LAMBDA = re.compile(r"(?:^|[(,=\s])\[(?=[^\]]*[^\]\s])[^\]]*\]\s*(?:\(|\{|mutable|->)")
CONDITION = re.compile(r"\b(?:if|while)\s*\(\s*!?\s*$")


def blank_literals_and_comments(text):
    """The text with comments, string and character literals blanked (same length, newlines kept)."""
    out = list(text)
    i, n = 0, len(text)

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            blank(i + 1, end)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def statement_end(code, start):
    """Index of the `;` (or unmatched closer) that ends the expression starting at `start`."""
    depth = 0
    for k in range(start, len(code)):
        ch = code[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return k
            depth -= 1
        elif ch == ";" and depth == 0:
            return k
    return len(code)


def findings(path, root):
    text = (root / path).read_text(encoding="utf-8", errors="replace")
    code = blank_literals_and_comments(text)
    for match in re.finditer(r"\bco_await\b", code):
        start = match.end()
        expr = code[start:statement_end(code, start)]
        line = code.count("\n", 0, match.start()) + 1
        before = code[code.rfind("\n", 0, match.start()) + 1:match.start()]
        problems = []
        if CONDITION.search(before) and re.match(r"\s*[\w:.>-]+\s*(?:<[^;]*>)?\s*\(", expr) \
                and not re.match(r"\s*std::move\s*\(", expr):
            problems.append("a task awaited straight in a condition")
        if AGGREGATE.search(expr):
            problems.append("an aggregate built in place inside a co_await expression")
        if "?" in expr:  # with literals blanked, only the conditional operator is left
            problems.append("a conditional operator inside a co_await expression")
        if LAMBDA.search(expr):
            problems.append("a lambda with captures inside a co_await expression")
        for problem in problems:
            yield f"{path}:{line}: {problem}"


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    files = sorted(p for r in ROOTS for p in (root / r).rglob("*")
                   if p.suffix in (".cpp", ".h") and p.is_file())
    found = [f for p in files for f in findings(p.relative_to(root), root)]
    if found:
        print("Name these values in a local before the co_await (README, \"Working on the code\"):",
              file=sys.stderr)
        print("\n".join(found), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
