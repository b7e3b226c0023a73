#include "data/geodata/geodata_filter.h"

namespace mirvo {

namespace {

constexpr quint64 lengthDelimitedField1 = 10; // field 1, wire type 2

// The entry's code: its first field, when that is field 1 and fits inside the entry.
std::optional<QString> readCountryCode(const QByteArray &bytes, qsizetype start, qsizetype end)
{
    const auto tag = GeodataFilter::readVarint(bytes, start);
    if (!tag || tag->value != lengthDelimitedField1)
        return std::nullopt;
    const auto length = GeodataFilter::readVarint(bytes, tag->next);
    if (!length || length->value > quint64(end - length->next))
        return std::nullopt;
    return QString::fromLatin1(bytes.constData() + length->next, qsizetype(length->value));
}

} // namespace

std::optional<GeodataFilter::Varint> GeodataFilter::readVarint(const QByteArray &bytes, qsizetype position)
{
    quint64 value = 0;
    for (int i = 0; i < 10; ++i) {
        const qsizetype at = position + i;
        if (at >= bytes.size())
            return std::nullopt;
        const auto byte = static_cast<quint8>(bytes[at]);
        value |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return Varint {value, at + 1};
    }
    return std::nullopt;
}

GeodataFilterResult GeodataFilter::keepOnly(const QByteArray &bytes, const QStringList &wantedCodes)
{
    GeodataFilterResult result;
    QStringList wanted;
    for (const QString &code : wantedCodes) {
        const QString lower = code.toLower();
        if (!wanted.contains(lower))
            wanted.append(lower);
    }
    if (wanted.isEmpty())
        return result;

    qsizetype position = 0;
    while (position < bytes.size()) {
        const auto tag = readVarint(bytes, position);
        if (!tag)
            break;
        if (tag->value != lengthDelimitedField1) {
            GeodataFilterResult whole;
            whole.output = bytes;
            whole.bailedOut = true;
            return whole;
        }
        const auto length = readVarint(bytes, tag->next);
        if (!length || length->value > quint64(bytes.size() - length->next))
            break; // a truncated entry ends the list; the entries before it stand
        const qsizetype bodyStart = length->next;
        const qsizetype end = bodyStart + qsizetype(length->value);
        if (const auto code = readCountryCode(bytes, bodyStart, end)) {
            const QString lower = code->toLower();
            if (wanted.contains(lower)) {
                if (!result.kept.contains(lower))
                    result.kept.append(lower);
                result.output.append(bytes.constData() + position, end - position);
            }
        }
        position = end;
    }
    for (const QString &code : wanted) {
        if (!result.kept.contains(code))
            result.missing.append(code);
    }
    return result;
}

} // namespace mirvo
