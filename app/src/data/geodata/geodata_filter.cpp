#include "data/geodata/geodata_filter.h"

#include <algorithm>

namespace mirvo {

namespace {

constexpr quint64 lengthDelimitedField1 = 10; // field 1, wire type 2

// What the first field of an entry says about its code.
struct EntryCode {
    std::optional<QString> code; // none when the first field is not field 1
    bool malformed = false; // a length runs past the entry: the list is damaged
};

// The entry's code: its first field, when that is field 1. Every varint and length is read
// within the entry's own bytes [start, end).
EntryCode readCountryCode(const QByteArray &bytes, qsizetype start, qsizetype end)
{
    if (start == end)
        return {}; // an empty entry: no code, nothing damaged
    const auto tag = GeodataFilter::readVarint(bytes, start, end);
    if (!tag)
        return {std::nullopt, true};
    if (tag->value != lengthDelimitedField1)
        return {};
    const auto length = GeodataFilter::readVarint(bytes, tag->next, end);
    if (!length || length->value > quint64(end - length->next))
        return {std::nullopt, true};
    return {QString::fromLatin1(bytes.constData() + length->next, qsizetype(length->value))};
}

GeodataFilterResult bailOut(const QByteArray &bytes)
{
    GeodataFilterResult whole;
    whole.output = bytes;
    whole.bailedOut = true;
    return whole;
}

} // namespace

std::optional<GeodataFilter::Varint> GeodataFilter::readVarint(
    const QByteArray &bytes, qsizetype position, std::optional<qsizetype> end)
{
    const qsizetype limit = std::min(end.value_or(bytes.size()), bytes.size());
    quint64 value = 0;
    for (int i = 0; i < 10; ++i) {
        const qsizetype at = position + i;
        if (at >= limit)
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
        if (tag->value != lengthDelimitedField1)
            return bailOut(bytes);
        const auto length = readVarint(bytes, tag->next);
        if (!length || length->value > quint64(bytes.size() - length->next))
            break; // a truncated entry ends the list; the entries before it stand
        const qsizetype bodyStart = length->next;
        const qsizetype end = bodyStart + qsizetype(length->value);
        const EntryCode entry = readCountryCode(bytes, bodyStart, end);
        if (entry.malformed)
            return bailOut(bytes);
        if (const auto &code = entry.code) {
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
