import QtQuick
import Mirvo

// Every list block once, inside the desktop column, for the screen tests.
Desktop41Column {
    id: gallery

    property int taps: 0

    Flickable {
        anchors.fill: parent
        contentHeight: page.implicitHeight + 24

        Column {
            id: page
            x: 16
            width: parent.width - 32
            spacing: 8

            NavBar41 { width: parent.width; title: "List kit"; backAction: () => {} }
            LargeTitle41 { text: "Settings" }
            Section41 { label: "Servers" }
            ListCard41 {
                objectName: "card"
                width: parent.width
                Row41 { title: "Mode"; subtitle: "Automatic"; icon: "mode"; value: "On"; chevron: true; tapAction: () => gallery.taps++ }
                Row41 { objectName: "switchRow"; title: "Kill switch"; switchValue: true; switchAction: (v) => {} }
                Row41 { title: "Dimmed switch"; switchValue: false }
                Row41 { title: "Reset"; icon: "trash"; danger: true; warn: true; tapAction: () => {} }
            }
            Caption41 { width: parent.width; text: "Changes apply at the next connection." }
            Btn41 { objectName: "primary"; kind: Kit41.Pri; label: "Connect"; icon: "power"; expand: true; tapAction: () => gallery.taps++ }
            Btn41 { objectName: "disabled"; kind: Kit41.Pri; label: "Disabled"; expand: true }
            Row {
                spacing: 8
                Btn41 { kind: Kit41.Out; label: "Outline"; tapAction: () => {} }
                Btn41 { kind: Kit41.Warn; label: "Warn"; tapAction: () => {} }
                Btn41 { kind: Kit41.Dng; label: "Danger"; tapAction: () => {} }
                Btn41 { kind: Kit41.Txt; label: "Text"; tapAction: () => {} }
            }
            Banner41 { width: parent.width; kind: Kit41.Info; title: "Information"; body: "A quiet note." }
            Banner41 { width: parent.width; kind: Kit41.WarnBanner; title: "Warning" }
            Banner41 { width: parent.width; kind: Kit41.Bad; title: "Failure"; body: "Something went wrong." }
            Banner41 { width: parent.width; kind: Kit41.Ok; title: "Done" }
            Segmented41 {
                width: parent.width
                label: "Mode"
                options: [{ value: "auto", label: "Auto" }, { value: "manual", label: "Manual" }, { value: "smart", label: "Smart" }]
                value: "manual"
                changeAction: (v) => {}
            }
            RadioCard41 { width: parent.width; title: "Disable for"; text: "Exclude selected apps"; selected: true; badge: "NEW"; tapAction: () => {} }
            RadioCard41 { width: parent.width; title: "Enable for"; text: "VPN only for selected apps"; tapAction: () => {} }
        }
    }
}
