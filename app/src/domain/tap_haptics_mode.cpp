/*
 * Maps the tap haptics setting to its stored text and back, so that each mode reads back as
 * itself.
 */
#include "domain/tap_haptics_mode.h"

namespace mirvo {

QString tapHapticsModeToWire(TapHapticsMode mode)
{
    switch (mode) {
    case TapHapticsMode::off:
        return QStringLiteral("off");
    case TapHapticsMode::all:
        return QStringLiteral("all");
    case TapHapticsMode::buttons:
        break;
    }
    // Also serves values outside the enum.
    return QStringLiteral("buttons");
}

TapHapticsMode tapHapticsModeFromWire(QStringView text)
{
    if (text == u"off")
        return TapHapticsMode::off;
    if (text == u"all")
        return TapHapticsMode::all;
    return TapHapticsMode::buttons;
}

} // namespace mirvo
