pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The bar along a row's bottom edge while the core is being switched to it: a segment 40 % of
// the width passes from left to right every 1.2 s, at most 25 times; a steady bar when motion is
// reduced.
Item {
    id: bar

    property color color: Theme41.pal.accent
    property bool reduceMotion: false
    property int passes: 0
    readonly property int maxPasses: 25

    implicitHeight: 2
    clip: true

    // Made while shown: every row of a list carries one, and a switch shows it on one row.
    Slot41 {
        anchors.fill: parent
        component: bar.visible ? sweep : null
    }
    Component {
        id: sweep
        Item {
            width: bar.width
            height: bar.height
            Rectangle {
                anchors.fill: parent
                visible: bar.reduceMotion
                color: bar.color
                opacity: 0.6
            }
            Rectangle {
                id: segment
                visible: !bar.reduceMotion
                width: bar.width * 0.4
                height: bar.height
                color: bar.color
                // Alignment -1.6..1.6 of the free space, as the pass runs.
                property real alignment
                x: (bar.width - width) * (alignment + 1) / 2
                NumberAnimation on alignment {
                    id: pass
                    from: -1.6
                    to: 1.6
                    duration: 1200
                    easing.type: Easing.InOutQuad
                    running: !bar.reduceMotion && bar.visible && bar.passes < bar.maxPasses
                    onFinished: {
                        bar.passes += 1;
                        if (bar.passes < bar.maxPasses)
                            pass.restart();
                    }
                }
            }
        }
    }
}
