import QtQuick
import QtQuick.Layouts
import Mirvo

// A support picture full-screen: fitted inside the page, zoomed with the wheel (1× to 5×) and
// panned by dragging; Back returns to the thread.
Rectangle {
    id: page
    objectName: "supportAttachmentImagePage"

    property var image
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
        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            property real zoom: 1
            contentWidth: width * zoom
            contentHeight: height * zoom

            SupportImageView {
                objectName: "supportFullImage"
                width: flick.contentWidth
                height: flick.contentHeight
                fit: true
                image: page.image
            }
            WheelHandler {
                onWheel: (event) => {
                    const before = flick.zoom;
                    flick.zoom = Math.max(1, Math.min(5, flick.zoom * (event.angleDelta.y > 0 ? 1.2 : 1 / 1.2)));
                    flick.contentX = Math.max(0, (flick.contentX + event.x) * flick.zoom / before - event.x);
                    flick.contentY = Math.max(0, (flick.contentY + event.y) * flick.zoom / before - event.y);
                }
            }
        }
    }
}
