#pragma once

// Reads ZIP archives back with Info-ZIP's unzip, an implementation independent of the writer.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace mirvo::test {

struct UnzipResult {
    int exitCode = -1;
    QByteArray output;
};

inline UnzipResult runUnzip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

// The entry names in archive order; empty when unzip cannot read the archive.
inline QStringList zipEntryNames(const QString &archive)
{
    const UnzipResult r = runUnzip({QStringLiteral("-Z1"), archive});
    if (r.exitCode != 0)
        return {};
    return QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts);
}

// Whether every entry's data passes its CRC check.
inline bool zipIntegrityOk(const QString &archive)
{
    return runUnzip({QStringLiteral("-tqq"), archive}).exitCode == 0;
}

// One entry's bytes.
inline QByteArray zipEntryData(const QString &archive, const QString &entry)
{
    return runUnzip({QStringLiteral("-p"), archive, entry}).output;
}

} // namespace mirvo::test
