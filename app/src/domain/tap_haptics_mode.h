#pragma once

namespace mirvo {

// Which taps give feedback: none, action buttons only, or every tappable element.
// Stored in the settings as "off", "buttons", "all".
enum class TapHapticsMode { off, buttons, all };

} // namespace mirvo
