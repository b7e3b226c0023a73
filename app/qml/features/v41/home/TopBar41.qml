import QtQuick
import Mirvo

// The top bar: a spinner while the model loads.
Item {
    id: bar
    property bool loading: false
    implicitHeight: 44
    Item {
        objectName: "homeSpinner"
        visible: bar.loading
        width: 18
        height: 18
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.top: parent.top
        anchors.topMargin: 2 + (bar.height - 2 - height) / 2
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: "transparent"
            border.width: 2.2
            border.color: Qt.rgba(Theme41.pal.text2.r, Theme41.pal.text2.g, Theme41.pal.text2.b, 0.25)
        }
        Rectangle {
            width: 5; height: 5; radius: 2.5
            x: parent.width / 2 - 2.5
            y: -1.4
            color: Theme41.pal.text2
        }
        RotationAnimator on rotation {
            running: bar.loading && !Motion41.reduceMotion
            from: 0; to: 360; duration: 900; loops: Animation.Infinite
        }
    }
}
