import QtQuick
import Mirvo

// A grouped section without header holding one slider row for an integer setting: one step per
// unit unless `divisions` says otherwise. The actions get the value rounded to the nearest
// integer (halves away from zero): while dragging for the page's copy, at the drag's end to store.
SettingsGroupedSection {
    id: section

    property string icon
    property string title
    property string valueText
    property string hint: ""
    property int minimum: 0
    property int maximum: 1
    property int divisions: maximum - minimum
    property real value: 0
    property var changeAction: null
    property var changeEndAction: null

    SettingsSliderRow {
        objectName: "settingsIntSliderRow"
        icon: section.icon
        title: section.title
        valueText: section.valueText
        hint: section.hint
        minimum: section.minimum
        maximum: section.maximum
        divisions: section.divisions
        value: section.value
        changeAction: v => {
            if (typeof section.changeAction === "function") {
                const change = section.changeAction;
                change(SettingsKit.sliderInt(v));
            }
        }
        changeEndAction: v => {
            if (typeof section.changeEndAction === "function") {
                const end = section.changeEndAction;
                end(SettingsKit.sliderInt(v));
            }
        }
    }
}
