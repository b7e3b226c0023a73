import QtQuick
import Mirvo

Text {
    color: Theme41.pal.text
    font: Theme41.display(Qt.font({ family: Theme41.textFamily, pixelSize: 30 }))
    lineHeight: 1.1
    wrapMode: Text.Wrap
    topPadding: 6
    bottomPadding: 10
}
