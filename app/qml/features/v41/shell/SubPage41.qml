import QtQuick
import QtQuick.Layouts
import Mirvo

// A sub-route's layer: the bar with its title and Back (none for the TV page), the page below,
// filling the rest; a finger's swipe to the right goes back too.
Item {
    id: subPage

    default property alias content: holder.data
    property Shell41Nav nav: null
    property int sub: -1
    property bool showBar: true

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            objectName: "subPage41Bar"
            visible: subPage.showBar
            Layout.fillWidth: true
            title: subPage.nav ? subPage.nav.title(subPage.sub, Ui41Host.russian) : ""
            backLabel: Ui41Host.russian ? "Назад" : "Back"
            backAction: () => { if (subPage.nav) subPage.nav.close(); }
        }
        // A swipe of the finger to the right goes back as the bar's Back does.
        SubscriptionSwipeBack41 {
            Layout.fillWidth: true
            Layout.fillHeight: true
            backAction: subPage.showBar ? () => { if (subPage.nav) subPage.nav.close(); } : null

            Item {
                id: holder
                anchors.fill: parent
                onChildrenChanged: {
                    for (let i = 0; i < children.length; ++i) {
                        children[i].width = Qt.binding(() => holder.width);
                        children[i].height = Qt.binding(() => holder.height);
                    }
                }
            }
        }
    }
}
