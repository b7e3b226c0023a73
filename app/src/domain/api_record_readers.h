#pragma once

// Typed reads of the panel API's JSON answers, shared by the account, tariff and payment
// records. A required member that is absent, or a member of the wrong type, fails the whole
// read with TypeError naming the member; optional members may also be absent or null.

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo::api_records {

QString requiredString(const Json &object, const char *key);
std::optional<QString> optionalString(const Json &object, const char *key);
double requiredNumber(const Json &object, const char *key);
std::optional<double> optionalNumber(const Json &object, const char *key);
// A JSON integer (3 passes, 3.0 fails).
qint64 requiredInteger(const Json &object, const char *key);
std::optional<qint64> optionalInteger(const Json &object, const char *key);
// A number made whole toward zero.
std::optional<qint64> optionalTruncated(const Json &object, const char *key);
// True only for the JSON value true.
bool isTrue(const Json &object, const char *key);
// A list member; nothing when absent or null, TypeError for any other type.
const Json *optionalList(const Json &object, const char *key);
// An object member; nothing when absent or null, TypeError for any other type.
const Json *optionalObject(const Json &object, const char *key);
// The member's JSON value when present and not null.
const Json *present(const Json &object, const char *key);

// A text parsed as an ISO 8601 time (UTC when it carried a zone); nothing for any other value
// or a text that does not parse.
std::optional<QDateTime> _date(const Json &value);
std::optional<QDateTime> _date(const Json &object, const char *key);
// An object's copy; anything else the empty object.
Json _map(const Json &value);
// A list's elements that are objects; anything else the empty list.
QList<Json> _maps(const Json &value);
// An option id: a text, not blank after trimming, at most 128 UTF-16 units; returned unchanged.
// Otherwise FormatException "Invalid option ID".
QString _id(const Json &value);

// An independent deep copy made by encoding to JSON text and decoding it again.
Json deepPurchaseCopy(const Json &object);

} // namespace mirvo::api_records
