#pragma once

#include <QString>
#include <QStringView>

namespace mirvo {

// Which taps give feedback: none, action buttons only, or every tappable element.
// Stored in the settings as "off", "buttons", "all".
enum class TapHapticsMode { off, buttons, all };

// The stored form and its reading: anything but "off" and "all" is buttons, the default.
QString tapHapticsModeToWire(TapHapticsMode mode);
TapHapticsMode tapHapticsModeFromWire(QStringView text);

} // namespace mirvo
