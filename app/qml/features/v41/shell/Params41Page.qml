pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// "Settings and core": the developer page, and the resets of the settings, each behind its
// confirmation.
ScrollPage41 {
    id: page
    objectName: "params41Page"

    property bool resetOpen: false

    Section41 { label: page.t("Advanced", "Расширенные") }
    ListCard41 {
        Row41 {
            objectName: "paramsTunnelExclude"
            title: page.t("Excluded from VPN", "Исключённые из VPN")
            icon: "shield"
            chevron: true
            tapAction: () => Ui41Host.openTunnelExcludePage()
        }
        Row41 {
            objectName: "paramsDeveloper"
            title: page.t("Developer", "Разработчик")
            icon: "term"
            chevron: true
            tapAction: () => Ui41Host.openDeveloperPage()
        }
    }
    Item { height: 12 }

    ListCard41 {
        Row41 {
            objectName: "paramsReset"
            title: page.t("Reset", "Сброс")
            icon: "refresh"
            danger: true
            trailing: Component {
                Icon41 {
                    name: "chev"
                    size: 16
                    strokeWidth: 2.6
                    rotation: page.resetOpen ? -90 : 90
                    color: Theme41.pal.danger
                }
            }
            tapAction: () => page.resetOpen = !page.resetOpen
        }
        Row41 {
            objectName: "paramsResetPreferences"
            visible: page.resetOpen
            title: page.t("User preferences", "Пользовательские настройки")
            icon: "gear"
            accent: true
            tapAction: () => Ui41Host.resetUserPreferences()
        }
        Row41 {
            objectName: "paramsResetCache"
            visible: page.resetOpen
            title: page.t("Clear cache", "Сбросить кэш")
            icon: "refresh"
            accent: true
            tapAction: () => Ui41Host.clearCache()
        }
    }
    Item { height: 12; visible: page.resetOpen }
    ListCard41 {
        visible: page.resetOpen
        Row41 {
            objectName: "paramsResetFull"
            title: page.t("Full reset", "Полный сброс")
            icon: "trash"
            danger: true
            tapAction: () => Ui41Host.fullReset()
        }
    }
}
