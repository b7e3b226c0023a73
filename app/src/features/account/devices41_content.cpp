/*
 * Builds everything the devices page shows as one value, from its inputs alone. The total is
 * filled in first and so stands beside an error too, while an error ends the work before the empty
 * caption or any row is considered. Each row joins a title from devicePrimaryLine() with dates
 * from deviceDateLine(), made unbreakable for the layout.
 */
#include "features/account/devices41_content.h"

#include "l10n/bilingual.h"

#include <QVariantMap>

namespace mirvo {

namespace {

// A row's date wraps as a whole: date and time are joined by a no-break space.
QString unbroken(const QString &date)
{
    return QString(date).replace(u' ', QChar(0x00A0));
}

QString padded(int value, int width)
{
    // Pads with zeros on the left, so 7 at width 2 gives "07"; a longer number is not cut.
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

QString devicePrimaryLine(const SubscriptionDevice &device, bool russian)
{
    // A name of nothing but spaces counts as missing: with model "A5" and platform "Linux" the
    // title becomes "A5 (Linux)".
    const QString name = device.name.value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    const QString model = device.deviceModel.trimmed();
    const QString platform = device.platform.trimmed();
    if (!model.isEmpty() && !platform.isEmpty())
        return model + QStringLiteral(" (") + platform + u')';
    if (!model.isEmpty())
        return model;
    if (!platform.isEmpty())
        return platform;
    return bilingual(russian, u"Device", u"Устройство");
}

QString deviceDateLine(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return QStringLiteral("—");
    const QDateTime local = time->toLocalTime();
    return padded(local.date().day(), 2) + u'.' + padded(local.date().month(), 2) + u'.' + padded(local.date().year(), 4)
        + u' ' + padded(local.time().hour(), 2) + u':' + padded(local.time().minute(), 2);
}

Devices41Content buildDevices41Content(const Devices41Inputs &in)
{
    Devices41Content c;
    c.loading = in.loading;
    c.busy = in.loading || in.deletingHwid.has_value();
    if (in.total)
        c.totalText = bilingual(in.russian, u"Connected devices: %1", u"Подключено устройств: %1").arg(*in.total);
    if (in.errorText) {
        c.errorText = bilingual(in.russian, u"Could not load devices: %1", u"Не удалось загрузить список: %1")
                          .arg(*in.errorText);
        return c;
    }
    // An empty list that is still loading shows no caption, since devices may yet arrive.
    c.showEmpty = in.devices.isEmpty() && !in.loading;
    for (const SubscriptionDevice &device : in.devices) {
        QVariantMap row;
        row[QStringLiteral("hwid")] = device.hwid;
        row[QStringLiteral("title")] = devicePrimaryLine(device, in.russian);
        row[QStringLiteral("current")] = device.isCurrent.value_or(false);
        // An absent time leaves the text empty, whereas one that is present but invalid still gets
        // its label, followed by the dash.
        row[QStringLiteral("lastActive")] = device.lastSeenAt
            ? bilingual(in.russian, u"Last active: %1", u"Последняя активность: %1").arg(unbroken(deviceDateLine(device.lastSeenAt)))
            : QString();
        row[QStringLiteral("registered")] = device.createdAt
            ? bilingual(in.russian, u"Registered: %1", u"Добавлено: %1").arg(unbroken(deviceDateLine(device.createdAt)))
            : QString();
        // Marks the row being unlinked, while c.busy holds for the page as a whole.
        row[QStringLiteral("deleting")] = in.deletingHwid && *in.deletingHwid == device.hwid;
        c.rows.append(row);
    }
    return c;
}

} // namespace mirvo
