#pragma once

// What a countdown chip on screen shows at a moment; the chip asks once a second.

#include <QDateTime>
#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class RotationClock41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit RotationClock41(QObject *parent = nullptr) : QObject(parent) { }

    // {"value": text, "fraction": the remaining share, absent without a bar}; `anchor` and
    // `deadline` are dates or nothing.
    Q_INVOKABLE QVariantMap face(double periodMs, const QVariant &anchor, const QVariant &deadline,
        const QString &fallback, const QDateTime &now) const;
};

} // namespace mirvo
