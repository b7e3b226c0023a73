#!/usr/bin/env python3
"""Finds the forms g++ 12 miscompiles in a coroutine (README, "Working on the code").

Inside one co_await expression (from `co_await` to the end of its statement):
  - a task awaited straight in an if or while condition: `if (co_await check())`;
  - an aggregate built in place: `{.force = true}`;
  - a conditional operator: `a ? b : c`;
  - a lambda with captures, which becomes a temporary std::function or closure.
Awaiting a named task in a condition is fine: `if (co_await std::move(check))`.
Give such values a name in a local first.

Two forms are refused for Debian's QCoro rather than the compiler:
  - `co_return place;` moves out of `place` (the promise binds an lvalue as a reference), so a
    member, anything reached through a reference, pointer or optional, or a captured variable is
    emptied by its own return: only a local variable, a temporary or a call may be returned;
  - a timed `qCoro(sender, &Sender::signal, limit)` resumes a freed frame when the signal comes
    just as the limit runs out: wait with `waitForSignal` (app/src/core/signal_wait.h) instead.
Prints each finding and exits 1 when there is one.
"""
import pathlib
import re
import sys

ROOTS = ("app/src", "runner", "corelib", "engine", "tests", "bench", "fuzz")

AGGREGATE = re.compile(r"\{\s*\.[A-Za-z_]\w*\s*=")
LAMBDA = re.compile(r"(?:^|[(,=\s])\[(?=[^\]]*[^\]\s])[^\]]*\]\s*(?:\(|\{|mutable|->)")
CONDITION = re.compile(r"\b(?:if|while)\s*\(\s*!?\s*$")


def is_digit_separator(text, i):
    """Whether the quote at `i` sits inside a number (1'000), not after a prefix (u'x')."""
    k = i
    while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_'"):
        k -= 1
    return k < i and text[k].isdigit()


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
            if c == "'" and is_digit_separator(text, i):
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


def top_level_commas(text):
    """How many commas `text` has outside any brackets."""
    depth = commas = 0
    for ch in text:
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            commas += 1
    return commas


def timed_signal_waits(path, code):
    for match in re.finditer(r"\bqCoro\s*\(", code):
        end = statement_end(code, match.end())
        if top_level_commas(code[match.end():end]) >= 2:
            line = code.count("\n", 0, match.start()) + 1
            yield f"{path}:{line}: a timed qCoro signal wait: use waitForSignal (core/signal_wait.h)"


def matching(code, index, opener, closer, step):
    """Index of the bracket that matches the one at `index`, walking by `step` (1 or -1)."""
    depth = 0
    k = index
    while 0 <= k < len(code):
        if code[k] == opener:
            depth += 1
        elif code[k] == closer:
            depth -= 1
            if depth == 0:
                return k
        k += step
    return -1


QUALIFIER = re.compile(r"(?:\bconst|\bnoexcept|\boverride|\bfinal|\bmutable)\s*$")
TRAILING_RETURN = re.compile(r"->\s*[\w:<>,\s*&]+$")
CONTROL = {"if", "for", "while", "switch", "catch", "return", "co_return", "co_await", "sizeof", "decltype"}


def body_owner(code, brace):
    """Where the lambda or function whose body opens at `brace` starts, or None for other blocks."""
    j = brace
    while True:
        head = code[max(0, j - 400):j].rstrip()
        j = max(0, j - 400) + len(head)
        qualifier = QUALIFIER.search(head) or TRAILING_RETURN.search(head)
        if qualifier and qualifier.start() < len(head):
            j -= len(head) - qualifier.start()
            continue
        if not head:
            return None
        last = j - 1
        if code[last] == "]":
            return matching(code, last, "]", "[", -1)
        if code[last] != ")":
            return None
        opening = matching(code, last, ")", "(", -1)
        if opening < 0:
            return None
        before = code[:opening].rstrip()
        word = re.search(r"(\w+)$", before)
        if word and word.group(1) == "requires":
            j = word.start()
            continue
        if before.endswith("]"):
            return matching(code, len(before) - 1, "]", "[", -1)
        if not word or word.group(1) in CONTROL:
            return None
        start = max(code.rfind(";", 0, opening), code.rfind("}", 0, opening), code.rfind("{", 0, opening))
        return start + 1


def is_local(name, scope):
    """Whether `scope` (a coroutine's parameters and body so far) declares `name` as a value."""
    declared = rf"(?:[\w>\]]|\*)\s*(&&?|\*)?\s*\b{re.escape(name)}\s*(?:[=({{;,)\[]|:(?!:))"
    binding = rf"\bauto\s*(&&?)?\s*\[[^\]]*\b{re.escape(name)}\b[^\]]*\]"
    for match in list(re.finditer(declared, scope)) + list(re.finditer(binding, scope)):
        if match.group(1) in (None, "*"):
            return True  # a value or a pointer of the coroutine's own
        line = scope[scope.rfind("\n", 0, match.start()) + 1:match.start()]
        if match.group(1) == "&" and re.search(r"\bconst\b", line[-60:]):
            return True  # a const reference is copied, never moved from
    return False


PLACE = re.compile(r"^\s*(\*?)\s*([A-Za-z_]\w*)((?:\s*(?:\.|->)\s*[A-Za-z_]\w*|\s*\[[^\]]*\])*)\s*$")
CONSTANT = re.compile(r"^(?:true|false|nullptr|k[A-Z]\w*|[A-Z][A-Z0-9_]+)$")


def kept_returns(path, code):
    braces = []
    stack = []
    for k, ch in enumerate(code):
        if ch == "{":
            stack.append(k)
        elif ch == "}" and stack:
            braces.append((stack.pop(), k))
    for match in re.finditer(r"\bco_return\b", code):
        end = statement_end(code, match.end())
        place = PLACE.match(code[match.end():end])
        if not place or CONSTANT.match(place.group(2)):
            continue
        deref, root, chain = place.groups()
        kept = bool(deref) or "->" in chain or root == "this"
        if not kept:
            enclosing = sorted((o for o, c in braces if o < match.start() < c), reverse=True)
            owner = next((s for s in (body_owner(code, o) for o in enclosing) if s is not None), 0)
            kept = not is_local(root, code[owner:match.start()])
        if kept:
            line = code.count("\n", 0, match.start()) + 1
            yield f"{path}:{line}: co_return of a kept value moves out of it: return a local copy"


def main():
    # The tree to scan: this repository, or the folder given (the checker's own test).
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    files = sorted(p for r in ROOTS for p in (root / r).rglob("*")
                   if p.suffix in (".cpp", ".h") and p.is_file())
    found, qcoro_found = [], []
    for p in files:
        relative = p.relative_to(root)
        found += findings(relative, root)
        code = blank_literals_and_comments(p.read_text(encoding="utf-8", errors="replace"))
        qcoro_found += timed_signal_waits(relative, code)
        qcoro_found += kept_returns(relative, code)
    if found:
        print("Name these values in a local before the co_await (README, \"Working on the code\"):",
              file=sys.stderr)
        print("\n".join(found), file=sys.stderr)
    if qcoro_found:
        print("Forms Debian's QCoro gets wrong (README, \"Working on the code\"):", file=sys.stderr)
        print("\n".join(qcoro_found), file=sys.stderr)
    return 1 if found or qcoro_found else 0


if __name__ == "__main__":
    sys.exit(main())
