/*
 * Collects entries in memory and writes them out as one ZIP archive. add does the costly work at
 * once, taking the checksum, trying raw deflate and packing the time into DOS fields; finish only
 * lays out the bytes: each local header with its payload, then the central directory, then the end
 * record. Since finish leaves the entries alone, it can be called again after further adds.
 */
#include "core/zip_writer.h"

#include <QStringList>

#include <zlib.h>

#include <limits>

namespace mirvo {

namespace {

// Bit 11 marks the entry name as UTF-8.
constexpr quint16 kFlagUtf8Name = 1u << 11;
constexpr quint16 kVersionNeeded = 20; // deflate
// Made on Unix: readers then take names as they are, not as an MS-DOS code page.
constexpr quint16 kVersionMadeBy = (3 << 8) | 20;
// The Unix mode sits in the upper 16 bits of the external attributes.
constexpr quint32 kRegularFileMode = 0100644u << 16;
constexpr quint64 kMax32 = std::numeric_limits<quint32>::max();

void put16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void put32(QByteArray &out, quint32 value)
{
    // ZIP numbers are little-endian: 0x04034b50 goes out as the bytes 50 4B 03 04.
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

// Raw deflate (no zlib or gzip wrapper), as ZIP method 8 wants; nothing on a zlib failure.
std::optional<QByteArray> deflateRaw(const QByteArray &data)
{
    z_stream stream {};
    // Negative window bits make zlib leave out its header and trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out;
    // With room for the worst case, a single Z_FINISH call can take the whole input; any result
    // but Z_STREAM_END counts as a failure.
    out.resize(qsizetype(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.truncate(written);
    return out;
}

} // namespace

void ZipWriter::add(const QString &name, const QByteArray &data, const QDateTime &modified)
{
    Entry entry;
    entry.name = name.toUtf8();
    entry.size = quint64(data.size());
    entry.crc
        = quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    // zlib's avail_in is normally 32 bits wide, so larger data is not deflated; finish() refuses
    // such an entry anyway.
    const std::optional<QByteArray> packed
        = data.size() > 0 && quint64(data.size()) < kMax32 ? deflateRaw(data) : std::nullopt;
    // A zlib failure also ends in the stored form, where method keeps its default 0.
    if (packed && packed->size() < data.size()) {
        entry.payload = *packed;
        entry.method = 8;
    } else {
        entry.payload = data;
    }
    // DOS time keeps even seconds only and starts in 1980.
    const QDateTime local = modified.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // Seven bits hold the year, so 1980 + 127 = 2107 is the last one.
    const int year = qBound(1980, date.year(), 2107);
    // 2024-03-15 gives (44 << 9) | (3 << 5) | 15 = 22639.
    entry.dosDate = quint16(((year - 1980) << 9) | (date.month() << 5) | date.day());
    entry.dosTime = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    m_entries.append(std::move(entry));
}

QStringList ZipWriter::entryNames() const
{
    QStringList names;
    for (const Entry &entry : m_entries)
        names.append(QString::fromUtf8(entry.name));
    return names;
}

QByteArray ZipWriter::finish() const
{
    if (m_entries.size() > 0xFFFF)
        return {};
    // The local header and the central directory record repeat these fields in this order.
    const auto putSharedFields = [](QByteArray &record, const Entry &entry) {
        put16(record, kVersionNeeded);
        put16(record, kFlagUtf8Name);
        put16(record, entry.method);
        put16(record, entry.dosTime);
        put16(record, entry.dosDate);
        put32(record, entry.crc);
        put32(record, quint32(entry.payload.size()));
        put32(record, quint32(entry.size));
        put16(record, quint16(entry.name.size()));
    };
    QByteArray out;
    QByteArray directory;
    for (const Entry &entry : m_entries) {
        // Checked before anything of the entry is written, since the 32-bit offset and sizes and
        // the 16-bit name length would otherwise wrap silently.
        if (entry.name.size() > 0xFFFF || entry.size >= kMax32 || quint64(entry.payload.size()) >= kMax32
            || quint64(out.size()) >= kMax32)
            return {};
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        putSharedFields(out, entry);
        put16(out, 0); // no extra field
        out.append(entry.name);
        out.append(entry.payload);

        put32(directory, 0x02014b50);
        put16(directory, kVersionMadeBy);
        putSharedFields(directory, entry);
        put16(directory, 0); // extra field
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, kRegularFileMode); // external attributes
        put32(directory, offset);
        directory.append(entry.name);
    }
    if (quint64(out.size()) + quint64(directory.size()) >= kMax32)
        return {};
    // Taken before the directory is appended, as the end record must point at its first byte.
    const quint32 directoryOffset = quint32(out.size());
    out.append(directory);
    put32(out, 0x06054b50);
    put16(out, 0); // this disk
    put16(out, 0); // disk with the directory
    // Entries on this disk, then in total: the same number for a single-disk archive.
    put16(out, quint16(m_entries.size()));
    put16(out, quint16(m_entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0); // comment
    return out;
}

} // namespace mirvo
