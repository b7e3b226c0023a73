import QtQuick
import Mirvo

// The QR code of a text (level M) on white in an outlined box; an empty square of the same size
// when the text cannot be encoded.
Item {
    id: view

    // The text to encode (`data` is an Item's list of children).
    property string text
    property real size: 200
    property int quietZone: 0

    implicitWidth: matrix.empty ? size : size + 24
    implicitHeight: implicitWidth

    Rectangle {
        anchors.fill: parent
        visible: !matrix.empty
        radius: 12
        color: "white"
        border.width: 1
        border.color: Theme41.outlineVariant
    }
    QrMatrix41 {
        id: matrix
        objectName: "qrMatrix"
        x: empty ? 0 : 12
        y: x
        width: view.size
        height: view.size
        text: view.text
        quietZone: view.quietZone
    }
}
