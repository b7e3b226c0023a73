import QtQuick
import Mirvo

// The home layout with coloured placeholder pieces; the test sets the window height.
Rectangle {
    id: gallery
    color: "#202830"

    Home41Layout {
        id: layout
        objectName: "layout"
        width: gallery.width
        availableHeight: gallery.height

        component Piece: Rectangle {
            property string label
            Text { anchors.centerIn: parent; text: parent.label; color: "white"; font.pixelSize: 12 }
        }

        Piece { label: "top"; color: "#455a64"; implicitHeight: 44; Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Normal }
        Piece { label: "top (compact)"; color: "#546e7a"; implicitHeight: 20; Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Compact }
        Piece { label: "mascot"; color: "#8d6e63"; Home41Layout.slot: Home41Layout.Char }
        Rcol41 {
            Home41Layout.slot: Home41Layout.Rcol
            Piece { label: "bubble"; color: "#5c6bc0"; implicitHeight: 60 }
            Piece { label: "power"; color: "#26a69a"; implicitHeight: 128; radius: 64 }
        }
        Piece { objectName: "statusN"; label: "status"; color: "#7e57c2"; implicitHeight: 120; Home41Layout.tier: Home41Layout.Normal }
        Piece { objectName: "statusC"; label: "status (compact)"; color: "#9575cd"; implicitHeight: 100; Home41Layout.tier: Home41Layout.Compact }
        Piece { label: "mode"; color: "#ef6c00"; implicitHeight: 22; Home41Layout.slot: Home41Layout.Auto; Home41Layout.tier: Home41Layout.Normal }
        Piece { label: "tiles"; color: "#00897b"; implicitHeight: 70; Home41Layout.slot: Home41Layout.Tiles; Home41Layout.tier: Home41Layout.Normal }
        Piece { label: "tiles (compact)"; color: "#26a69a"; implicitHeight: 54; Home41Layout.slot: Home41Layout.Tiles; Home41Layout.tier: Home41Layout.Compact }
        Piece { label: "action"; color: "#c62828"; implicitHeight: 64; Home41Layout.slot: Home41Layout.Action; Home41Layout.tier: Home41Layout.Normal }
        Piece { label: "action (compact)"; color: "#e53935"; implicitHeight: 52; Home41Layout.slot: Home41Layout.Action; Home41Layout.tier: Home41Layout.Compact }
        Piece { label: "card"; color: "#6d4c41"; implicitHeight: 56; Home41Layout.slot: Home41Layout.Card; Home41Layout.tier: Home41Layout.Normal }
        Piece { label: "card (compact)"; color: "#795548"; implicitHeight: 44; Home41Layout.slot: Home41Layout.Card; Home41Layout.tier: Home41Layout.Compact }
    }
}
