#!/usr/bin/env python3
"""The coroutine check refuses what QCoro gets wrong and lets the sound forms through."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_coroutine_pitfalls.py"

HEADER = """
struct Session { QString token; };
class Store {
    QString m_value;
    QString m_other;
    std::optional<QString> m_cached;
    QStringList m_names;
    Session m_session;
    QString &kept() { return m_value; }
    QString copied() const { return m_value; }
    const QString &shown() const { return m_value; }
"""


def check(body):
    """The check's findings on one file whose class holds `body`, as (exit code, text)."""
    with tempfile.TemporaryDirectory() as root:
        source = pathlib.Path(root) / "app" / "src" / "store.h"
        source.parent.mkdir(parents=True)
        source.write_text(HEADER + body + "\n};\n")
        run = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return run.returncode, run.stderr


class KeptReturns(unittest.TestCase):
    REFUSED = {
        "a member": "Task<QString> get() { co_return m_value; }",
        "through an optional": "Task<QString> get() { auto &cached = m_cached; co_return *cached; }",
        "through a reference": "Task<QString> get() { Session &s = m_session; co_return s.token; }",
        "through a pointer": "Task<QString> get(Session *p) { co_return p->token; }",
        "a captured variable": "void f() { QString kept; auto l = [kept]() -> Task<QString> { co_return kept; }; }",
        "a list's element": "Task<QString> get() { co_return m_names.first(); }",
        "an optional's value": "Task<QString> get() { co_return m_cached.value(); }",
        "a helper returning a reference": "Task<QString> get() { co_return kept(); }",
        "a member in parentheses": "Task<QString> get() { co_return (m_value); }",
        "a conditional of members": "Task<QString> get(bool a) { co_return a ? m_value : m_other; }",
        "an element by index": "Task<QString> get() { co_return m_names[0]; }",
        "a timed signal wait": "Task<void> f() { co_await qCoro(this, &Store::changed, std::chrono::seconds(1)); }",
        "an untimed signal wait": "Task<void> f() { co_await qCoro(this, &Store::changed); }",
        "a timed process wait": "Task<void> f(QProcess &p) { co_await qCoro(p).waitForFinished(std::chrono::seconds(3)); }",
        "a timed socket wait": "Task<bool> f(QTcpSocket &s) { const bool c = co_await qCoro(s).waitForConnected(limit); co_return c; }",
    }
    PASSED = {
        "a local": "Task<QString> get() { QString local = m_value; co_return local; }",
        "a temporary": "Task<QString> get() { co_return QString(m_value); }",
        "an awaited call": "Task<QString> get() { co_return co_await fetch(); }",
        "a parameter": "Task<QString> get(QString text) { co_return text; }",
        "a constant": "Task<bool> get() { co_return true; }",
        "a local's field": "Task<QString> get() { Session copy = m_session; co_return copy.token; }",
        "a lambda's own local": "void f() { auto l = [this]() -> Task<QString> { QString v = m_value; co_return v; }; }",
        "std::move of a local": "Task<QString> get() { QString local = m_value; co_return std::move(local); }",
        "a literal": "Task<QString> get() { co_return QStringLiteral(\"x\"); }",
        "a constructor of temporaries": "Task<std::optional<QString>> get() { co_return std::optional<QString>(m_value); }",
        "a call returning a value": "Task<QString> get() { co_return copied(); }",
        "a call returning a const reference": "Task<QString> get() { co_return shown(); }",
        "a conditional with a temporary arm": "Task<QString> get(bool a) { co_return a ? m_value : QString(); }",
        "an operator's value": "Task<bool> get() { co_return m_value.isEmpty() && m_names.isEmpty(); }",
        "the signal wait of the tree": "Task<void> f() { co_await waitForSignal(this, &Store::changed, limit); }",
        "an untimed process wait": "Task<void> f(QProcess &p) { co_await qCoro(p).waitForFinished(); }",
    }

    def test_refused(self):
        for name, body in self.REFUSED.items():
            with self.subTest(name):
                code, text = check(body)
                self.assertEqual(code, 1, text)
                self.assertIn("store.h", text)

    def test_passed(self):
        for name, body in self.PASSED.items():
            with self.subTest(name):
                code, text = check(body)
                self.assertEqual(code, 0, text)


if __name__ == "__main__":
    unittest.main()
