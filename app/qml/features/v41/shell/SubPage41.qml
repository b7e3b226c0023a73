import QtQuick
import QtQuick.Layouts
import Mirvo

// A sub-route's layer: the bar with its title and Back (none for the TV page), the page below,
// filling the rest.
Item {
    id: layer

    default property alias content: holder.data
    property Shell41Nav nav: null
    property int sub: -1
    property bool showBar: true

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            objectName: "subPage41Bar"
            visible: layer.showBar
            Layout.fillWidth: true
            title: layer.nav ? layer.nav.title(layer.sub, Ui41Host.russian) : ""
            backLabel: Ui41Host.russian ? "Назад" : "Back"
            backAction: () => { if (layer.nav) layer.nav.close(); }
        }
        Item {
            id: holder
            Layout.fillWidth: true
            Layout.fillHeight: true
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i) {
                    children[i].width = Qt.binding(() => holder.width);
                    children[i].height = Qt.binding(() => holder.height);
                }
            }
        }
    }
}
