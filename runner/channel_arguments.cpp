/*
 * Reads single values out of a call's map by testing the stored type exactly, so the string "1" is
 * not taken for an integer, nor the integer 1 for a boolean.
 */
#include "runner/channel_arguments.h"

namespace mirvo {

bool GetBoolArg(const QVariantMap &arguments, const QString &key, bool fallback)
{
    const QVariant value = arguments.value(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

int GetIntArg(const QVariantMap &arguments, const QString &key, int fallback)
{
    const QVariant value = arguments.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::LongLong:
        // Masking through unsigned types wraps instead of clamping: 4294967301 gives 5 and
        // 4294967295 gives -1.
        return int(quint32(quint64(value.toLongLong()) & 0xFFFFFFFFu));
    default:
        return fallback;
    }
}

QString GetStringArg(const QVariantMap &arguments, const QString &key)
{
    const QVariant value = arguments.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace mirvo
