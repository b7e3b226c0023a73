import QtQuick
import QtQuick.Layouts
import Mirvo

// A sub-route's layer: the bar with its title and Back (none for the TV page), the page below.
Item {
    id: layer

    property Shell41Nav nav: null
    property int sub: -1
    property bool showBar: true
    property Component page: null
    readonly property alias pageItem: loader.item

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            objectName: "subPage41Bar"
            visible: layer.showBar
            Layout.fillWidth: true
            title: layer.nav ? layer.nav.title(layer.sub, Ui41Services.russian) : ""
            backLabel: Ui41Services.russian ? "Назад" : "Back"
            backAction: () => { if (layer.nav) layer.nav.close(); }
        }
        Loader {
            id: loader
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: layer.page
        }
    }
}
