#include "domain/app_setting_enums.h"

namespace mirvo {

QString SmartVpnButtonModeStorage::toStorage(SmartVpnButtonMode mode)
{
    switch (mode) {
    case SmartVpnButtonMode::regular:
        return QStringLiteral("regular");
    case SmartVpnButtonMode::auto_:
        return QStringLiteral("auto");
    case SmartVpnButtonMode::semiAuto:
        break;
    }
    return QStringLiteral("semiAuto");
}

SmartVpnButtonMode SmartVpnButtonModeStorage::fromStorage(const QString &stored)
{
    if (stored == QLatin1String("regular"))
        return SmartVpnButtonMode::regular;
    if (stored == QLatin1String("auto"))
        return SmartVpnButtonMode::auto_;
    return SmartVpnButtonMode::semiAuto;
}

} // namespace mirvo
