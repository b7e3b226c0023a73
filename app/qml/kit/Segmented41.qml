pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// Equal segments, one per option ({value, label}); a tap reports its value, also when selected.
Rectangle {
    id: control

    property var options: []
    property var value
    property var changeAction: null
    property string label

    implicitWidth: segments.implicitWidth + 6
    implicitHeight: segments.implicitHeight + 6
    color: Theme41.pal.fill
    radius: 12

    Accessible.role: Accessible.Grouping
    Accessible.name: label

    Row {
        id: segments
        x: 3
        y: 3
        width: control.width - 6

        Repeater {
            model: control.options
            Tv41Focus {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.value === control.value
                objectName: "segmented41Segment"
                width: segments.width / Math.max(control.options.length, 1)
                implicitHeight: 44
                radius: 10
                ringGap: 4
                action: typeof control.changeAction === "function" ? () => control.changeAction(segment.modelData.value) : null
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: selected

                BoxShadow41 {
                    visible: segment.selected
                    x: -spill
                    y: -spill
                    width: segment.width + 2 * spill
                    height: segment.height + 2 * spill
                    radius: 10
                    color: "#2E000000"
                    dx: 0
                    dy: 1
                    blur: 3
                }

                Rectangle {
                    width: segment.width
                    height: segment.height
                    radius: 10
                    color: segment.selected ? Theme41.pal.card : "transparent"
                    Text {
                        anchors.fill: parent
                        leftPadding: 6
                        rightPadding: 6
                        text: segment.modelData.label
                        color: segment.selected ? Theme41.pal.accentInk : Theme41.pal.text
                        font: Kit41.font(14, 800)
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: segment.interactive
                        cursorShape: Qt.PointingHandCursor
                        onClicked: { const choose = segment.action; choose(); }
                    }
                }
            }
        }
    }
}
