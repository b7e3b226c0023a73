#pragma once

// ZIP archives built in memory (PKWARE APPNOTE, no ZIP64): entries at the root or in folders,
// UTF-8 names, each stored deflated when that makes it smaller and as it is otherwise.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace mirvo {

class ZipWriter {
public:
    // Adds one entry; `modified` is written as the entry's local DOS time (1980 to 2107).
    void add(const QString &name, const QByteArray &data, const QDateTime &modified = QDateTime::currentDateTime());

    qsizetype entryCount() const { return m_entries.size(); }
    QStringList entryNames() const;

    // The whole archive; empty when it cannot be encoded without ZIP64 (an entry or the
    // archive of 4 GiB or more, more than 65,535 entries, a name over 65,535 bytes).
    QByteArray finish() const;

private:
    struct Entry {
        QByteArray name; // UTF-8
        QByteArray payload; // as stored
        quint32 crc = 0;
        quint64 size = 0;
        quint16 method = 0; // 0 stored, 8 deflated
        quint16 dosTime = 0;
        quint16 dosDate = 0;
    };
    QList<Entry> m_entries;
};

} // namespace mirvo
