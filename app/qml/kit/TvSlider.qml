import QtQuick
import QtQuick.Controls
import Mirvo

// A slider of the older settings screens; a value outside the range shows at its nearer end.
Slider {
    id: slider

    property int divisions: 0
    property real requestedValue: 0
    property var changeAction: null
    property var changeEndAction: null

    // The filled part in the kit's accent, not the style's own blue.
    palette.highlight: Theme41.pal.accent
    palette.dark: Theme41.pal.accent

    value: Math.min(Math.max(requestedValue, from), to)
    stepSize: divisions > 0 ? (to - from) / divisions : 0
    snapMode: divisions > 0 ? Slider.SnapAlways : Slider.NoSnap
    onMoved: if (typeof changeAction === "function") { const change = changeAction; change(value); }
    onPressedChanged: if (!pressed && typeof changeEndAction === "function") { const end = changeEndAction; end(value); }
}
