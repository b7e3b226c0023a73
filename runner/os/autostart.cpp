#include "runner/os/autostart.h"

#include "runner/os/desktop_user.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace mirvo {

namespace {

// The delay runs in a shell that receives the program's path as $0, so the path is never part of
// the script itself.
constexpr char kDelayScript[] = "sleep 10; exec \"$0\" --autostart";
constexpr char kShell[] = "/bin/sh";
// Read limit: an autostart entry is a few hundred bytes.
constexpr qint64 kMaxEntrySize = 64 * 1024;

std::optional<QByteArray> readEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kMaxEntrySize);
}

} // namespace

AutostartEntry::AutostartEntry(QString entryPath, QString executable)
    : path_(std::move(entryPath))
    , executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable))
{
}

QString AutostartEntry::defaultPath()
{
    const QString config = desktopUser().configHome();
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/autostart/") + QLatin1String(kFileName);
}

bool AutostartEntry::registerEntry() const
{
    if (executable_.isEmpty() || !QFileInfo(executable_).isAbsolute() || path_.isEmpty())
        return false;
    const AsDesktopUser asUser(desktopUser());
    if (!QDir().mkpath(QFileInfo(path_).path()))
        return false;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(autostartEntryText(executable_));
    return file.commit();
}

bool AutostartEntry::unregister() const
{
    if (path_.isEmpty())
        return false;
    const AsDesktopUser asUser(desktopUser());
    QFile file(path_);
    if (!QFileInfo(path_).exists() && !QFileInfo(path_).isSymLink())
        return true;
    return file.remove();
}

bool AutostartEntry::isRegistered() const
{
    if (path_.isEmpty())
        return false;
    const AsDesktopUser asUser(desktopUser());
    const std::optional<QByteArray> text = readEntry(path_);
    return text && readAutostartEntry(*text).enabled;
}

void AutostartEntry::migrateOnInit() const
{
    if (executable_.isEmpty() || path_.isEmpty())
        return;
    std::optional<QByteArray> text;
    {
        const AsDesktopUser asUser(desktopUser());
        text = readEntry(path_);
    }
    if (!text)
        return;
    const AutostartEntryInfo info = readAutostartEntry(*text);
    // An entry without a command counts as matching, as one the program cannot judge.
    if (!info.enabled || !info.program || *info.program == executable_)
        return;
    registerEntry();
}

QByteArray autostartEntryText(const QString &executable)
{
    const QString exec = QStringList {quoteExecArgument(QLatin1String(kShell)), quoteExecArgument(QStringLiteral("-c")),
        quoteExecArgument(QLatin1String(kDelayScript)), quoteExecArgument(executable)}
                             .join(u' ');
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Mirvo VPN Autostart\n");
    text += QStringLiteral("Comment=Starts Mirvo VPN at user logon with elevated rights (required for the Wintun adapter).\n");
    text += QStringLiteral("Exec=") + escapeDesktopValue(exec) + u'\n';
    text += QStringLiteral("Path=") + escapeDesktopValue(QFileInfo(executable).path()) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

AutostartEntryInfo readAutostartEntry(const QByteArray &text)
{
    AutostartEntryInfo info;
    bool inMainGroup = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || line.startsWith(u'#') || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = unescapeDesktopValue(line.mid(equals + 1).trimmed());
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true"))
            info.enabled = false;
        else if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false"))
            info.enabled = false;
        else if (key == QStringLiteral("Exec")) {
            const std::optional<QStringList> argv = splitExecValue(value);
            if (!argv || argv->isEmpty())
                continue;
            // Our own form hands the program to the delaying shell; a hand-written entry starts it
            // directly.
            if (argv->size() >= 4 && argv->at(1) == QStringLiteral("-c"))
                info.program = argv->at(3);
            else
                info.program = argv->first();
        }
    }
    return info;
}

QString quoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    QString escaped = argument;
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

std::optional<QStringList> splitExecValue(const QString &value)
{
    QStringList argv;
    QString current;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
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
            out += u'\\';
            out += next;
        }
    }
    return out;
}

} // namespace mirvo
