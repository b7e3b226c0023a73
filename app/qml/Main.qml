import QtQuick
import Mirvo

// The root item. Every page sits inside the tap feedback scope; banners appear in the overlay
// above all of them.
Rectangle {
    color: Theme41.scaffoldBackground

    TapHapticsScope {
        objectName: "tapHapticsScope"
        anchors.fill: parent
    }

    AppUserBannerHost {}
}
