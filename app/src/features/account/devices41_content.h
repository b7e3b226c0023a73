#pragma once

// What the v4.1 devices page shows, worked out from the shell's device fields: the total, the
// rows with their titles and dates, and whether the list, its error or its empty caption stands.
// The page only lays it out; "this device" is the panel's own mark (`isCurrent`).

#include "domain/subscription_device.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

struct Devices41Content {
    Q_GADGET
    QML_VALUE_TYPE(devices41Content)
    // "Connected devices: N"; empty until a list was loaded.
    Q_PROPERTY(QString totalText MEMBER totalText)
    Q_PROPERTY(bool loading MEMBER loading)
    // A load or an unlink runs: every button waits.
    Q_PROPERTY(bool busy MEMBER busy)
    // "Could not load devices: …"; empty without a failure. While it stands no row is shown.
    Q_PROPERTY(QString errorText MEMBER errorText)
    Q_PROPERTY(bool showEmpty MEMBER showEmpty)
    // One map per device: hwid, title, current (bool), lastActive, registered (texts, empty when
    // the date is unknown), deleting (bool).
    Q_PROPERTY(QVariantList rows MEMBER rows)

public:
    QString totalText;
    bool loading = false;
    bool busy = false;
    QString errorText;
    bool showEmpty = false;
    QVariantList rows;
    bool operator==(const Devices41Content &) const = default;
};

struct Devices41Inputs {
    bool russian = false;
    QList<SubscriptionDevice> devices; // those without a hwid already left out
    bool loading = false;
    std::optional<QString> errorText;
    std::optional<QString> deletingHwid;
    std::optional<qint64> total; // none until a list was loaded
};

Devices41Content buildDevices41Content(const Devices41Inputs &in);

// A device's title: its trimmed name, else "model (platform)", else whichever of the two there
// is, else "Device".
QString devicePrimaryLine(const SubscriptionDevice &device, bool russian);
// Local time as "dd.MM.yyyy hh:mm"; "—" without a time.
QString deviceDateLine(const std::optional<QDateTime> &time);

} // namespace mirvo
