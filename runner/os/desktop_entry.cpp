/*
 * Reads the main group of a desktop file and converts Exec lines and string values between their
 * written and plain forms. Two layers of escaping lie on top of each other: a writer quotes each
 * argument, joins them with spaces and escapes the whole value, while a reader gets values already
 * unescaped from readDesktopEntryGroup and passes Exec on to splitExecValue. Unescaping a value a
 * second time would damage its backslashes.
 */
#include "runner/os/desktop_entry.h"

namespace mirvo {

std::optional<DesktopEntryGroup> readDesktopEntryGroup(const QByteArray &text)
{
    DesktopEntryGroup group;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        // A position of 0 is a line with an empty key and -1 a line without '='; both are skipped.
        // Only the first '=' separates, so values may contain more of them.
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || line.startsWith(u'#') || equals <= 0)
            continue;
        // A repeated key replaces the earlier value. Trimming comes before unescaping, so a
        // leading space written as \s survives.
        group.insert(line.left(equals).trimmed(), unescapeDesktopValue(line.mid(equals + 1).trimmed()));
    }
    if (!sawMainGroup)
        return std::nullopt;
    return group;
}

QString quoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    QString escaped = argument;
    // A single % would start a field code such as %U, so it is doubled. The test below looks at
    // the unchanged argument, where % also calls for quotes: 50% becomes "50%%".
    escaped.replace(u'%', QStringLiteral("%%"));
    const bool needsQuotes
        = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return escaped;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : std::as_const(escaped)) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// Walks the value once, collecting a word until a blank outside quotes. Quoted and bare pieces
// that touch form one word: a"b c"d gives ab cd. Field codes such as %U stay in the list as
// ordinary words.
std::optional<QStringList> splitExecValue(const QString &value)
{
    QStringList argv;
    QString current;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Checked before the quote state, as %% stands for one % inside and outside quotes.
        if (c == u'%' && i + 1 < value.size() && value[i + 1] == u'%') {
            current += u'%';
            ++i;
            inWord = true;
            continue;
        }
        if (quoted) {
            if (c == u'\\' && i + 1 < value.size()) {
                current += value[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inWord)
                argv.append(std::exchange(current, QString()));
            inWord = false;
        } else if (c == u'"') {
            quoted = true;
            // Set at the opening quote, so that "" yields an empty argument instead of none.
            inWord = true;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inWord)
        argv.append(current);
    return argv;
}

// Only a space at the very start needs \s, since readers trim the blanks after '='; inner spaces
// stay as they are.
QString escapeDesktopValue(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

// Each escape is consumed in a single pass, so \\n becomes a backslash and an n, not a line break.
// A lone backslash at the end is kept.
QString unescapeDesktopValue(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else {
            // An unknown escape keeps its backslash, so no text is lost.
            out += u'\\';
            out += next;
        }
    }
    return out;
}

} // namespace mirvo
