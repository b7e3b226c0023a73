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

// Members of an outbound as the link writers read them: the text form trimmed, absent and null
// being the empty text.
QString exportText(const Json *value);
QString exportText(const Json &object, const char *key);

// An integer as it is; any other value's text read as a decimal integer.
std::optional<qint64> exportInteger(const Json *value);

// JSON true, or the text "true" in any case or "1".
bool exportFlag(const Json *value);

// The member when it is an object, else an empty object.
const Json &objectMemberOrEmpty(const Json &object, const char *key);

} // namespace mirvo
