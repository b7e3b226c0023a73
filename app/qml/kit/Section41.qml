import QtQuick
import Mirvo

// A section header in capitals above a card.
Text {
    property string label

    text: Kit41.sectionText(label)
    color: Theme41.pal.text2
    font: Kit41.font(12, 800, 0.6)
    leftPadding: 4
    topPadding: 20
    rightPadding: 4
    bottomPadding: 8
}
