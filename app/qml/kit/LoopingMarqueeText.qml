import QtQuick
import Mirvo

// A one-line text that scrolls in an endless loop, two copies side by side, when it does not fit.
Item {
    id: root
    property string text
    property font font
    property color color
    property real gap: 32
    property real speed: 40
    property int alignment: Qt.AlignLeft
    readonly property alias marquee: model

    implicitHeight: first.implicitHeight
    clip: true

    LoopingMarquee {
        id: model
        textWidth: first.implicitWidth
        availableWidth: root.width
        gap: root.gap
        speed: root.speed
        alignment: root.alignment
    }

    Text {
        id: first
        objectName: "marqueeFirst"
        x: model.firstX
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        font: root.font
        color: root.color
        wrapMode: Text.NoWrap
    }

    Text {
        objectName: "marqueeSecond"
        visible: model.scrolls
        x: model.secondX
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        font: root.font
        color: root.color
        wrapMode: Text.NoWrap
    }
}
