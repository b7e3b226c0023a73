import QtQuick

// A small picture-frame pictogram for the photo buttons.
Item {
    id: glyph

    property color color: "black"

    width: 22
    height: 22

    Rectangle {
        x: 2
        y: 4
        width: 18
        height: 14
        radius: 3
        color: "transparent"
        border.width: 2
        border.color: glyph.color
    }
    Rectangle {
        x: 6
        y: 8
        width: 4
        height: 4
        radius: 2
        color: glyph.color
    }
    Rectangle {
        x: 9
        y: 13
        width: 9
        height: 2
        rotation: -35
        color: glyph.color
    }
}
