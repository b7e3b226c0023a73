#pragma once

#include <QString>
#include <QVariant>

namespace mirvo {

// Lenient readers of a channel call's argument map: a missing key or a value of another type
// gives the default, never an error.

// The value when it is a boolean.
bool GetBoolArg(const QVariantMap &arguments, const QString &key, bool fallback);
// The value when it is an integer; a 64-bit value gives its low 32 bits.
int GetIntArg(const QVariantMap &arguments, const QString &key, int fallback);
// The value when it is a string, else empty.
QString GetStringArg(const QVariantMap &arguments, const QString &key);

} // namespace mirvo
