#pragma once

// Hand-made geodata lists for the tests: the core's protocol-buffer layout written byte by byte.

#include <QByteArray>
#include <QList>
#include <QPair>

namespace mirvo::test {

inline QByteArray pbVarint(quint64 value)
{
    QByteArray out;
    do {
        char byte = char(value & 0x7F);
        value >>= 7;
        if (value)
            byte = char(byte | 0x80);
        out.append(byte);
    } while (value);
    return out;
}

inline QByteArray pbField(int number, const QByteArray &payload)
{
    return pbVarint(quint64(number) << 3 | 2) + pbVarint(quint64(payload.size())) + payload;
}

// One list entry: field 1 holding the code, then a few field-2 items.
inline QByteArray pbEntry(const QByteArray &code, const QList<QByteArray> &items = {})
{
    QByteArray body = pbField(1, code);
    for (const QByteArray &item : items)
        body += pbField(2, item);
    return pbField(1, body);
}

inline QByteArray geoIpList(const QList<QByteArray> &codes)
{
    QByteArray list;
    for (const QByteArray &code : codes)
        list += pbEntry(code, {pbField(1, QByteArray("\x0a\x00\x00\x00", 4)) + QByteArray("\x10\x08", 2)});
    return list;
}

inline QByteArray geoSiteList(const QList<QByteArray> &codes)
{
    QByteArray list;
    for (const QByteArray &code : codes)
        list += pbEntry(code, {QByteArray("\x08\x02", 2) + pbField(2, code.toLower() + ".example")});
    return list;
}

} // namespace mirvo::test
