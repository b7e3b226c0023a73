#pragma once

// Cuts a geoip.dat or geosite.dat list (a protocol-buffer message whose field 1 repeats one
// entry per country or category code) down to the entries of some codes. Entries are copied
// whole; only their tag, length and first field are read, so no protobuf library is needed.

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace mirvo {

struct GeodataFilterResult {
    QByteArray output; // the kept entries, byte for byte, in input order
    QStringList kept; // lower-cased codes found and kept
    QStringList missing; // lower-cased wanted codes that no entry has
    bool bailedOut = false; // the input was not recognised or is damaged; `output` is all of it
};

class GeodataFilter {
public:
    struct Varint {
        quint64 value = 0;
        qsizetype next = 0; // position after its last byte
    };

    static GeodataFilterResult keepOnly(const QByteArray &bytes, const QStringList &wantedCodes);

    // A base-128 varint at `position`; nothing when it runs past `end` (the end of the bytes when
    // not given) or past ten bytes.
    static std::optional<Varint> readVarint(
        const QByteArray &bytes, qsizetype position, std::optional<qsizetype> end = std::nullopt);
};

} // namespace mirvo
