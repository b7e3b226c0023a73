#pragma once

#include "base/base64.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace mirvo {

// decodeBase64Into (base/base64.h) over a QString; nothing on any violation.
std::optional<QByteArray> base64DecodeStrict(QStringView text, Base64Options options = {});

// Lenient reader used for texts pasted or served by others: trims, drops all white space, maps
// the URL-safe alphabet onto the standard one, pads with "=" to a multiple of four, then reads
// strictly. Nothing when it still does not decode.
std::optional<QByteArray> base64DecodeLenient(QStringView text);

// Standard or URL-safe alphabet, with or without the trailing "=".
QString base64Encode(
    const QByteArray &bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool withPadding = true);

} // namespace mirvo
