#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// The keys of a desktop entry's main group ("[Desktop Entry]") with their values unescaped;
// localised keys ("Name[ru]") stay as they are written. None when the text has no such group.
using DesktopEntryGroup = QHash<QString, QString>;
std::optional<DesktopEntryGroup> readDesktopEntryGroup(const QByteArray &text);

// Desktop-entry quoting of one Exec argument (before the value escapes), and the reverse split
// of an Exec value (after them); none for an unterminated quote.
QString quoteExecArgument(const QString &argument);
std::optional<QStringList> splitExecValue(const QString &value);

// A desktop-entry string value's escapes (\s, \n, \t, \r, \\) applied or removed.
QString escapeDesktopValue(const QString &text);
QString unescapeDesktopValue(const QString &text);

} // namespace mirvo
