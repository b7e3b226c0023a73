import QtQuick
import Mirvo

// A program's icon in a 28 px box: its picture when it has one that decodes, else the generic
// one in the secondary text colour.
Item {
    id: box
    property string source: ""
    readonly property bool pictured: source !== "" && picture.status !== Image.Error

    implicitWidth: 28
    implicitHeight: 28

    Image {
        id: picture
        objectName: "appIcon41Picture"
        anchors.fill: parent
        visible: box.pictured
        source: box.source
        sourceSize.width: 56
        sourceSize.height: 56
        fillMode: Image.PreserveAspectFit
        asynchronous: false
    }
    Icon41 {
        objectName: "appIcon41Generic"
        anchors.centerIn: parent
        visible: !box.pictured
        name: "list"
        size: 22
        strokeWidth: 2.2
        color: Theme41.pal.text2
    }
}
