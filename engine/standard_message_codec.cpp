/*
 * Converts a QVariant tree to bytes and back by recursion, with one tag set shared by both
 * directions. encode() runs a Writer, which appends each tag and its payload to a single buffer,
 * children directly after their container's count. decode() runs a Reader, which moves one
 * position forward over the caller's bytes and must end exactly at their end. Every failure is
 * thrown, so a caller never receives a partial result.
 */
#include "engine/standard_message_codec.h"

#include <QVariantHash>
#include <QtEndian>

#include <bit>
#include <limits>

namespace mirvo {

namespace {

// Lists and maps nest at most this deep, as in the program's JSON: a decoder that recursed as
// deep as a message says would let one message overflow the stack.
constexpr int kMaxDepth = 512;

// These numbers are the bytes written, so Writer and Reader must agree on them. True and false
// have separate tags and need no payload.
enum Tag : quint8 {
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt64 = 3,
    TagDouble = 4,
    TagString = 5,
    TagBytes = 6,
    TagList = 7,
    TagMap = 8,
};

class Writer {
public:
    void write(const QVariant &value)
    {
        switch (value.metaType().id()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            putTag(TagNull);
            return;
        case QMetaType::Bool:
            putTag(value.toBool() ? TagTrue : TagFalse);
            return;
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            putTag(TagInt64);
            putInt64(value.toLongLong());
            return;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            // 9223372036854775807 still passes, while 9223372036854775808 throws; without the
            // check it would arrive as a negative number.
            const qulonglong v = value.toULongLong();
            if (v > qulonglong(std::numeric_limits<qint64>::max()))
                throw MessageCodecError("Integer " + std::to_string(v) + " does not fit in int64");
            putTag(TagInt64);
            putInt64(qint64(v));
            return;
        }
        case QMetaType::Float:
        case QMetaType::Double:
            putTag(TagDouble);
            // The double travels as its raw 64 bits, so putInt64() fixes its byte order too: 1.0
            // becomes 00 00 00 00 00 00 F0 3F.
            putInt64(std::bit_cast<qint64>(value.toDouble()));
            return;
        case QMetaType::QString:
            putTag(TagString);
            putBlob(value.toString().toUtf8());
            return;
        case QMetaType::QByteArray:
            putTag(TagBytes);
            putBlob(value.toByteArray());
            return;
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            putTag(TagList);
            putCount(list.size());
            for (const QVariant &item : list)
                write(item);
            return;
        }
        case QMetaType::QVariantMap:
            writeMap(value.toMap());
            return;
        case QMetaType::QVariantHash: {
            // Sorted like QVariantMap so equal values encode to equal bytes.
            const QVariantHash hash = value.toHash();
            QVariantMap sorted;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                sorted.insert(it.key(), it.value());
            writeMap(sorted);
            return;
        }
        default:
            throw MessageCodecError(
                std::string("Type ") + value.metaType().name() + " is not in the standard message value set");
        }
    }

    QByteArray bytes;

private:
    void writeMap(const QVariantMap &map)
    {
        putTag(TagMap);
        putCount(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Keys carry no tag because they can only be strings. The map {"a": true} is 08, 01 00
            // 00 00, 01 00 00 00, 61, 01.
            putBlob(it.key().toUtf8());
            write(it.value());
        }
    }
    void putTag(Tag tag) { bytes.append(char(tag)); }
    void putInt64(qint64 v)
    {
        char raw[8];
        qToLittleEndian(v, raw);
        bytes.append(raw, sizeof raw);
    }
    void putCount(qsizetype n)
    {
        // A larger count would lose its high bits in the cast below, and the reader would lose its
        // place in the message.
        if (n > qsizetype(std::numeric_limits<quint32>::max()))
            throw MessageCodecError("Value too large for a channel message");
        char raw[4];
        qToLittleEndian(quint32(n), raw);
        bytes.append(raw, sizeof raw);
    }
    void putBlob(const QByteArray &blob)
    {
        // The count is in bytes, not characters: "é" is written with length 2.
        putCount(blob.size());
        bytes.append(blob);
    }
};

class Reader {
public:
    // Keeps a reference, not a copy: the array passed in must outlive the Reader.
    explicit Reader(const QByteArray &bytes) : data_(bytes) { }

    QVariant read(int depth = 0)
    {
        // Empty input, or a container with fewer items than its count claims, ends here with the
        // truncation error from take().
        switch (take(1)[0]) {
        case TagNull:
            return {};
        case TagTrue:
            return true;
        case TagFalse:
            return false;
        case TagInt64:
            return takeInt64();
        case TagDouble:
            return std::bit_cast<double>(takeInt64());
        case TagString:
            // Invalid UTF-8 does not throw: fromUtf8() puts replacement characters in its place.
            return QString::fromUtf8(takeBlob());
        case TagBytes:
            return takeBlob();
        case TagList: {
            const quint32 n = takeCount();
            enter(depth);
            QVariantList list;
            // Nothing is reserved for n, so a huge count in a short message costs no memory before
            // the first missing item throws.
            for (quint32 i = 0; i < n; ++i)
                list.append(read(depth + 1));
            return list;
        }
        case TagMap: {
            const quint32 n = takeCount();
            enter(depth);
            QVariantMap map;
            for (quint32 i = 0; i < n; ++i) {
                // Read in a statement of its own, because the order in which arguments are
                // evaluated is not fixed and the key comes first in the bytes. If a key repeats,
                // the last value wins.
                const QString key = QString::fromUtf8(takeBlob());
                map.insert(key, read(depth + 1));
            }
            return map;
        }
        default:
            throw MessageCodecError("Unknown value tag in channel message");
        }
    }

    bool atEnd() const { return pos_ == data_.size(); }

private:
    static void enter(int depth)
    {
        // The outermost container has depth 0, so 512 nested levels pass and the 513th throws,
        // even if it is empty.
        if (depth >= kMaxDepth)
            throw MessageCodecError("Channel message nested too deeply");
    }

    QByteArray take(qsizetype n)
    {
        // Compared with what remains rather than by adding n to pos_, a sum that a large n could
        // overflow.
        if (n > data_.size() - pos_)
            throw MessageCodecError("Truncated channel message");
        QByteArray out = data_.mid(pos_, n);
        pos_ += n;
        return out;
    }
    // The temporary array from take() lives until the end of the full expression, so the pointer
    // stays valid during the conversion.
    qint64 takeInt64() { return qFromLittleEndian<qint64>(take(8).constData()); }
    quint32 takeCount() { return qFromLittleEndian<quint32>(take(4).constData()); }
    // The length is checked against what is left before anything is allocated.
    QByteArray takeBlob() { return take(qsizetype(takeCount())); }

    const QByteArray &data_;
    qsizetype pos_ = 0;
};

} // namespace

QByteArray StandardMessageCodec::encode(const QVariant &value)
{
    Writer writer;
    writer.write(value);
    return writer.bytes;
}

QVariant StandardMessageCodec::decode(const QByteArray &bytes)
{
    Reader reader(bytes);
    QVariant value = reader.read();
    // The bytes 00 00 hold a complete null and one byte too many, so they are refused.
    if (!reader.atEnd())
        throw MessageCodecError("Trailing bytes after a channel message value");
    return value;
}

} // namespace mirvo
