import QtQuick
import Mirvo

// The Mode tab: the server mode and the way into the per-application page.
ScrollPage41 {
    id: page
    objectName: "mode41Page"

    LargeTitle41 { text: page.t("Mode", "Режим") }
    ServerModeSection41 {
        model: page.model
        actions: page.actions
    }
    Item { height: 12 }
    ListCard41 {
        Row41 {
            objectName: "modeApps"
            title: page.t("Apps", "Приложения")
            icon: "list"
            chevron: true
            tapAction: page.act("onOpenApps")
        }
    }
}
