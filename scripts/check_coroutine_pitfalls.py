#!/usr/bin/env python3
"""Finds the forms g++ 12 miscompiles in a coroutine (README, "Working on the code").

Inside one co_await expression (from `co_await` to the end of its statement):
  - a task awaited straight in an if or while condition: `if (co_await check())`;
  - an aggregate built in place: `{.force = true}`;
  - a conditional operator: `a ? b : c`;
  - a lambda with captures, which becomes a temporary std::function or closure.
Awaiting a named task in a condition is fine: `if (co_await std::move(check))`.
Give such values a name in a local first.

Two kinds of form are refused for Debian's QCoro rather than the compiler:
  - `co_return place;` moves out of `place` (the promise binds an lvalue as a reference), so a
    member, anything reached through a reference, pointer or optional, an element of a list, what
    a helper returning a reference names, or a captured variable is emptied by its own return.
    What may be returned is a list of safe forms: a local of the coroutine (or a field of one),
    std::move of a local, a literal or constant, a temporary (a constructor, a cast, an operator's
    value, a call the tree declares, or Qt and the standard library are known, to return a value
    or a const reference) and an awaited result; a conditional is safe when either arm is a
    temporary or both are safe. Anything else is refused.
  - QCoro's own waits: `qCoro(sender, &Sender::signal[, limit])` is resumed through a call posted
    to the sender, run on a freed frame when a limit runs out as the signal comes, and lost when
    the sender goes (or emits from its destructor), as an object waiting on itself always does
    when it goes; `qCoro(process).waitForFinished(limit)` and the other timed waits of a process
    or socket are the same trap. Refused: every timed one, and an untimed wait on `this`. Wait
    with waitForSignal, nextSignal or SignalWait (app/src/core/signal_wait.h).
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


def qcoro_waits(path, code):
    for match in re.finditer(r"\bqCoro\s*\(", code):
        close = matching(code, match.end() - 1, "(", ")", 1)
        line = code.count("\n", 0, match.start()) + 1
        arguments = code[match.end():close]
        if top_level_commas(arguments) >= 2:
            yield f"{path}:{line}: a timed QCoro signal wait: use waitForSignal (core/signal_wait.h)"
            continue
        if top_level_commas(arguments) == 1 and re.match(r"\s*this\s*,", arguments):
            yield (f"{path}:{line}: a QCoro wait on its own object, never resumed when the object goes: use "
                   f"waitForSignal or nextSignal (core/signal_wait.h)")
            continue
        wait = re.match(r"\s*\.\s*(waitFor\w+)\s*\(", code[close + 1:])
        if wait:
            opening = close + 1 + wait.end() - 1
            if code[opening + 1:matching(code, opening, "(", ")", 1)].strip():
                yield (f"{path}:{line}: a timed QCoro {wait.group(1)}: wait for the object's signals with "
                       f"waitForSignal or SignalWait (core/signal_wait.h)")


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


def local_kind(name, scope):
    """How `scope` (a coroutine's parameters and body so far) declares `name`: "value", "pointer"
    or "const" (a const reference, copied and never moved from); None when it is no local of the
    coroutine (a member, a captured variable, a reference to something kept elsewhere)."""
    declared = rf"(?:[\w>\]]|\*)\s*(&&?|\*)?\s*\b{re.escape(name)}\s*(?:[=({{;,)\[]|:(?!:))"
    binding = rf"\bauto\s*(&&?)?\s*\[[^\]]*\b{re.escape(name)}\b[^\]]*\]"
    kinds = set()
    for match in list(re.finditer(declared, scope)) + list(re.finditer(binding, scope)):
        if match.group(1) is None:
            kinds.add("value")
        elif match.group(1) == "*":
            kinds.add("pointer")
        else:
            line = scope[scope.rfind("\n", 0, match.start()) + 1:match.start()]
            if match.group(1) == "&" and re.search(r"\bconst\b", line[-60:]):
                kinds.add("const")
    for kind in ("value", "const", "pointer"):
        if kind in kinds:
            return kind
    return None


def outer_parentheses_stripped(expr):
    expr = expr.strip()
    while expr.startswith("(") and matching(expr, 0, "(", ")", 1) == len(expr) - 1:
        expr = expr[1:-1].strip()
    return expr


def top_level(expr):
    """The characters of `expr` outside any brackets, others replaced by a space."""
    out, depth = [], 0
    for ch in expr:
        if ch in "([{":
            depth += 1
            out.append(" ")
        elif ch in ")]}":
            depth -= 1
            out.append(" ")
        else:
            out.append(ch if depth == 0 else " ")
    return "".join(out)


def conditional_arms(expr):
    """The two arms of a top-level `c ? a : b`, or None."""
    flat = top_level(expr)
    question = flat.find("?")
    if question < 0:
        return None
    depth = 0
    for k in range(question + 1, len(flat)):
        if flat[k] == "?":
            depth += 1
        elif flat[k] == ":" and flat[k - 1] != ":" and (k + 1 >= len(flat) or flat[k + 1] != ":"):
            if depth == 0:
                return expr[question + 1:k], expr[k + 1:]
            depth -= 1
    return None


# Operators whose result is a new value, never one of their operands.
VALUE_OPERATOR = re.compile(r"==|!=|<=|>=|&&|\|\||(?<=[\w)\]\s])\s*(?<![-+])[-+/%](?![-+=>])")
ASSIGNMENT = re.compile(r"(?<![=!<>+\-*/%&|^])=(?!=)|[-+*/%&|^]=|<<=|>>=")
LITERAL = re.compile(r"^(?:true|false|nullptr|std::nullopt|\{\s*\}|-?\.?\d[\w.']*"
                     r"|(?:u8|u|U|L)?R?\"[^\"]*\"(?:\s*(?:u8|u|U|L)?R?\"[^\"]*\")*|(?:u8|u|U|L)?'[^']*')$")
CONSTANT = re.compile(r"^(?:k[A-Z]\w*|[A-Z][A-Z0-9_]+)$")
QUALIFIED = re.compile(r"^(?:::)?(?:[A-Za-z_]\w*(?:\s*<[^;]*>)?\s*::\s*)+[A-Za-z_]\w*$")
BUILTIN = {"bool", "int", "unsigned", "long", "short", "char", "char16_t", "double", "float", "qint64", "quint64",
           "qint32", "quint32", "qint16", "quint16", "quint8", "qint8", "qsizetype", "qreal", "size_t", "uint",
           "int64_t", "uint64_t", "int32_t", "uint32_t", "uint8_t", "uid_t", "gid_t", "pid_t"}
# Calls into Qt and the standard library that hand back a new value. What the tree declares itself
# is read from its declarations instead.
EXTERNAL_BY_VALUE = {
    "QStringLiteral", "QByteArrayLiteral", "qEnvironmentVariable", "qgetenv", "qVersion", "qHash", "qRound", "qRound64",
    "arg", "toString", "toUtf8", "toLatin1", "toLocal8Bit", "fromUtf8", "fromLatin1", "fromLocal8Bit", "number",
    "trimmed", "simplified", "toLower", "toUpper", "mid", "left", "right", "sliced", "chopped", "split", "join",
    "value_or", "toInt", "toLongLong", "toDouble", "toBool", "toMap", "toList", "toStringList", "toByteArray",
    "readAll", "readAllStandardOutput", "readAllStandardError", "errorString", "isEmpty", "isNull", "isValid",
    "contains", "size", "count", "length", "exists", "remove", "elapsed", "toMSecsSinceEpoch", "fromMSecsSinceEpoch",
    "currentDateTimeUtc", "currentDateTime", "currentMSecsSinceEpoch", "toUTC", "addSecs", "addMSecs",
    "filePath", "absoluteFilePath", "absolutePath", "fileName", "toLocalFile", "fromLocalFile", "toEncoded",
    "toHex", "fromHex", "toBase64", "fromBase64", "toJson", "dump", "dequeue", "takeFirst", "takeLast", "takeAt",
    "keys", "values", "isRunning", "data", "get", "array", "object",
    # a const reference, which is copied
    "clamp", "min", "max", "qMin", "qMax", "qBound", "make_shared", "make_unique", "make_optional", "make_pair",
    "nullopt", "toVariant", "fromVariant", "fromValue", "typeId", "exitCode", "state", "path",
}
# Calls that hand back a reference into their object whatever the tree declares.
STD_TYPES = {"optional", "pair", "tuple", "vector", "string", "function", "shared_ptr", "unique_ptr", "variant",
             "map", "set", "array", "milliseconds", "seconds", "minutes", "hours", "nanoseconds", "microseconds"}
REFERENCE_CALLS = {"first", "last", "front", "back", "at", "constFirst", "constLast", "top", "head", "operator"}
DECLARATION = re.compile(
    r"^[ \t]*(?:template\s*<[^;{}]*>\s*)?(?:(?:static|inline|virtual|constexpr|explicit|friend|extern|"
    r"\[\[nodiscard\]\])\s+)*(?P<ret>(?:const\s+)?[A-Za-z_][\w:]*(?:\s*<[^;(){}=]*>)?(?:\s+const)?(?:\s*[&*]+)?)"
    r"\s*(?<=[\s&*])(?:[A-Za-z_]\w*(?:<[^;(){}]*>)?::)*(?P<name>[A-Za-z_]\w*)\s*\(", re.M)
NOT_TYPES = {"return", "co_return", "co_await", "else", "new", "delete", "case", "goto", "throw", "emit", "using",
             "typedef", "operator", "sizeof", "decltype", "if", "while", "for", "switch", "catch"}


def returned_types(files):
    """Each function name the tree declares: for each file name (without its suffix) declaring it,
    whether every declaration there returns a value."""
    by_value = {}
    for stem, code in files:
        for match in DECLARATION.finditer(code):
            ret, name = match.group("ret").strip(), match.group("name")
            if ret.split("<")[0].split()[0] in NOT_TYPES:
                continue
            # A const reference is copied, never moved from.
            value = ("&" not in ret or (re.match(r"const\b", ret) and "&&" not in ret)) and ret not in ("auto", "decltype(auto)")
            if ret == "auto":
                close = matching(code, match.end() - 1, "(", ")", 1)
                trailing = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?->\s*([^;{]*)", code[close + 1:]) if close > 0 else None
                value = bool(trailing) and "&" not in trailing.group(1)
            declared = by_value.setdefault(name, {})
            declared[stem] = declared.get(stem, True) and value
    return by_value


def returns_value(name, stem, by_value):
    """Whether a call of `name` from the file `stem` returns a value: the declarations of that
    file and its header decide, else every declaration of the tree; a name the tree does not
    declare is looked up among Qt's and the standard library's."""
    declared = by_value.get(name)
    if not declared:
        return name in EXTERNAL_BY_VALUE
    if stem in declared:
        return declared[stem]
    return all(declared.values())


def returned_form(expr, scope, known):
    """What `co_return expr;` hands QCoro: "temporary" (a literal, a constructor or cast, a call
    known to return a value, an operator's value, an awaited result), "local" (a local of the
    coroutine or a field of one, std::move of a local, a constant), or None: anything else may
    name a place that outlives the return, which QCoro moves out of."""
    expr = outer_parentheses_stripped(expr)
    if not expr or LITERAL.match(expr) or QUALIFIED.match(expr) or re.match(r"co_await\b", expr):
        return "temporary"
    if CONSTANT.match(expr):
        return "local"
    arms = conditional_arms(expr)
    if arms:
        # A conditional is a place only when both arms are; with a temporary arm it is a copy.
        forms = [returned_form(arm, scope, known) for arm in arms]
        return "temporary" if "temporary" in forms else ("local" if None not in forms else None)
    flat = top_level(expr)
    if ASSIGNMENT.search(flat):
        return None
    if VALUE_OPERATOR.search(flat) or re.match(r"!\s*[^=]", flat) or re.match(r"(?:\+\+|--)", flat):
        return "temporary"
    moved = re.match(r"^std::move\s*\((.*)\)$", expr, re.S)
    if moved and matching(expr, expr.index("("), "(", ")", 1) == len(expr) - 1:
        inner = outer_parentheses_stripped(moved.group(1))
        inner = inner[1:].strip() if inner.startswith("*") else inner
        place = re.match(r"^([A-Za-z_]\w*)((?:\s*\.\s*[A-Za-z_]\w*)*)$", inner)
        return "local" if place and local_kind(place.group(1), scope) == "value" else None
    place = re.match(r"^([A-Za-z_]\w*)((?:\s*\.\s*[A-Za-z_]\w*)*)$", expr)
    if place:
        kind = local_kind(place.group(1), scope)
        return "local" if kind in ("value", "const") or (kind == "pointer" and not place.group(2)) else None
    return "temporary" if safe_call(expr, scope, known) else None


def safe_call(expr, scope, known):
    """Whether `expr`, a call or a member of a call's result, builds a value (see returned_form);
    `known` is the tree's declarations (returned_types) and the name of the file being read."""
    by_value, stem = known
    if re.match(r"^new\b", expr):
        return True
    fields = re.match(r"^(.*[)}])((?:\s*\.\s*[A-Za-z_]\w*)+)$", expr, re.S)
    if fields:
        return safe_call(fields.group(1).strip(), scope, known)  # a field of a temporary
    if not expr or expr[-1] not in ")}":
        return False
    opening = matching(expr, len(expr) - 1, expr[-1], "(" if expr[-1] == ")" else "{", -1)
    head = re.search(r"([A-Za-z_]\w*)\s*(<[^;]*>)?\s*$", expr[:opening])
    if opening < 0 or not head:
        return False
    name, targs, args = head.group(1), head.group(2) or "", expr[opening + 1:-1].strip()
    callee = expr[:head.start()].strip()
    if callee and not re.match(r"^(?:(?:::)?[A-Za-z_]\w*(?:\s*<[^;]*>)?\s*::\s*)+$", callee):
        # A member call: on what does not matter, only what it returns.
        if name in REFERENCE_CALLS or (name == "value" and not args and not targs):
            return False
        return returns_value(name, stem, by_value)
    if re.match(r"^(?:::)?std\s*::", callee) and name in STD_TYPES:
        return True
    if name in BUILTIN or (name in ("static_cast", "reinterpret_cast", "const_cast") and "&" not in targs):
        return True
    if name[0].isupper() and (not callee or callee.split("::")[-2:-1] != [name]) and name not in by_value:
        return True  # a constructor: a type's name
    if name in REFERENCE_CALLS:
        return False
    called = re.search(rf"std::function\s*<\s*([^(;]*?)\s*\([^;]*>\s*{re.escape(name)}\b", scope)
    if not callee and called:
        return "&" not in called.group(1)  # a function object of the coroutine's own
    return returns_value(name, stem, by_value)


def kept_returns(path, code, known):
    braces = []
    stack = []
    for k, ch in enumerate(code):
        if ch == "{":
            stack.append(k)
        elif ch == "}" and stack:
            braces.append((stack.pop(), k))
    for match in re.finditer(r"\bco_return\b", code):
        end = statement_end(code, match.end())
        expr = code[match.end():end]
        enclosing = sorted((o for o, c in braces if o < match.start() < c), reverse=True)
        owner = next((s for s in (body_owner(code, o) for o in enclosing) if s is not None), 0)
        if returned_form(expr, code[owner:match.start()], known) is None:
            line = code.count("\n", 0, match.start()) + 1
            yield (f"{path}:{line}: co_return of what may be a kept value moves out of it: return a local, "
                   f"std::move of a local, a literal or a temporary")


def main():
    # The tree to scan: this repository, or the folder given (the checker's own test).
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    files = sorted(p for r in ROOTS for p in (root / r).rglob("*")
                   if p.suffix in (".cpp", ".h") and p.is_file())
    codes = {p: blank_literals_and_comments(p.read_text(encoding="utf-8", errors="replace")) for p in files}
    by_value = returned_types((p.with_suffix("").name, code) for p, code in codes.items())
    found, qcoro_found = [], []
    for p in files:
        relative = p.relative_to(root)
        found += findings(relative, root)
        code = codes[p]
        qcoro_found += qcoro_waits(relative, code)
        qcoro_found += kept_returns(relative, code, (by_value, p.with_suffix("").name))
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
