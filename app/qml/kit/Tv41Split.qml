import QtQuick
import Mirvo

// Two columns side by side from 540 px of width, else stacked; 16 px apart either way.
Item {
    id: split

    property Item first
    property Item second
    readonly property bool sideBySide: width >= 540

    implicitHeight: sideBySide ? Math.max(first ? first.implicitHeight : 0, second ? second.implicitHeight : 0)
                               : (first ? first.implicitHeight : 0) + 16 + (second ? second.implicitHeight : 0)

    onFirstChanged: if (first) first.parent = split
    onSecondChanged: if (second) second.parent = split

    Binding { target: split.first; property: "x"; value: 0 }
    Binding { target: split.first; property: "y"; value: 0 }
    Binding { target: split.first; property: "width"; value: split.sideBySide ? (split.width - 16) / 2 : split.width }
    Binding { target: split.second; property: "x"; value: split.sideBySide ? (split.width + 16) / 2 : 0 }
    Binding { target: split.second; property: "y"; value: split.sideBySide || !split.first ? 0 : split.first.implicitHeight + 16 }
    Binding { target: split.second; property: "width"; value: split.sideBySide ? (split.width - 16) / 2 : split.width }
}
