import QtQuick
import QtQuick.Layouts
import Mirvo

// A support page whose screen arrives with a later piece: its title and Back, over the support
// pages' grouped background.
Rectangle {
    id: page
    objectName: "supportStandInPage"

    property string title
    signal backRequested()

    color: SettingsKit.groupedPageBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        NavBar41 {
            Layout.fillWidth: true
            title: page.title
            backLabel: Ui41Host.russian ? "Назад" : "Back"
            backAction: () => page.backRequested()
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
