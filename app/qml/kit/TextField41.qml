import QtQuick
import QtQuick.Controls
import Mirvo

// A one-line text field in the kit's frame: rounded, on the card colour, with a 1.5 px border in
// the faint colour, or the danger colour while `error` is set.
TextField {
    id: field

    property bool error: false

    color: Theme41.pal.text
    placeholderTextColor: Theme41.pal.faint
    selectedTextColor: Theme41.pal.onAccent
    selectionColor: Theme41.pal.accent
    font: Kit41.font(15, 600)
    selectByMouse: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 11
    bottomPadding: 11
    Accessible.name: placeholderText
    background: Rectangle {
        radius: 12
        color: Theme41.pal.card
        border.width: 1.5
        border.color: field.error ? Theme41.pal.danger : (field.activeFocus ? Theme41.pal.accent : Theme41.pal.faint)
    }
}
