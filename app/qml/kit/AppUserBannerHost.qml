import QtQuick
import Mirvo

// The overlay layer above all pages where user banners and the snack bar appear. It lets every
// pointer event outside the banner through to the pages.
Item {
    id: host
    anchors.fill: parent
    z: 1000

    Component.onCompleted: AppUserBanners.attachHost(host)
    Component.onDestruction: AppUserBanners.detachHost(host)

    AppUserBannerLayer {
        hostWidth: host.width
        hostHeight: host.height
    }

    AppSnackBar {
        hostWidth: host.width
        hostHeight: host.height
    }
}
