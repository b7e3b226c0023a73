#pragma once

// Small text rules the share-link converters share.

#include "core/json.h"
#include "native/xray/share_uri.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// The value of `key`, trimmed; the empty text when absent.
QString trimmedQueryValue(const ShareQueryMap &query, const QString &key);

// Splits at ",", trims each piece and drops the empty ones.
QStringList splitCommaList(const QString &text);

// The text without any white-space character.
QString withoutWhitespace(const QString &text);

// The object a text holds when it is not blank and parses as a JSON object.
std::optional<Json> jsonObjectFromText(const QString &text);

// A JSON list of strings.
Json jsonStringList(const QStringList &items);

} // namespace mirvo
