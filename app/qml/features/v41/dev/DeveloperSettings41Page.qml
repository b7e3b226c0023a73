pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Developer": the switch of the v4.1 screens, the lamp's tuning page, the server information
// option, a subscription download by address and the style of the pop-up messages.
Rectangle {
    id: page
    objectName: "developer41Page"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    // Back was asked for; whoever pushed the page closes it.
    signal backRequested()

    color: Theme41.pal.bg

    DeveloperPage41State { id: dev }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Developer", "Разработчик")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.backRequested()
        }

        ScrollPage41 {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Section41 { label: page.t("Interface 4.1", "Интерфейс 4.1") }
            ListCard41 {
                Row41 {
                    objectName: "developerUi41"
                    title: page.t("Interface 4.1", "Интерфейс 4.1")
                    icon: "mode"
                    switchValue: dev.ui41Active
                    switchAction: on => dev.setUi41Enabled(on)
                }
            }

            Section41 {
                visible: dev.ui41Active
                label: page.t("Character light", "Свет персонажа")
            }
            ListCard41 {
                visible: dev.ui41Active
                Row41 {
                    objectName: "developerLamp"
                    title: page.t("Light parameters", "Параметры света")
                    icon: "sliders"
                    chevron: true
                    tapAction: () => dev.openLampPage()
                }
            }

            Section41 { label: page.t("Node diagnostics", "Диагностика узлов") }
            Caption41 {
                text: page.t("Long-press a node on Home: IP, domain, ICMP, SSH, subscription port, SNI, protocol, and PROXY ping. Available only while the VPN is off.",
                             "Долгое нажатие на узел на главной: IP, домен, ICMP, SSH, порт подписки, SNI, протокол и PROXY-ping. Доступно только при выключенном VPN.")
            }
            ListCard41 {
                Row41 {
                    objectName: "developerExtendedServerInfo"
                    title: page.t("Extended server information", "Расширенная информация о сервере")
                    icon: "info"
                    switchValue: dev.extendedServerInfo
                    switchAction: on => dev.setExtendedServerInfo(on)
                }
            }

            Section41 { label: page.t("Import subscription", "Импорт подписки") }
            ListCard41 {
                padding: 12
                Column {
                    spacing: 10
                    TextField {
                        id: urlField
                        objectName: "developerSubscriptionUrl"
                        width: parent.width
                        placeholderText: page.t("https://… or happ://crypt4/…", "https://… или happ://crypt4/…")
                        text: dev.subscriptionUrl
                        color: Theme41.pal.text
                        Accessible.name: placeholderText
                        font: Kit41.font(14, 500)
                        onTextEdited: dev.subscriptionUrl = text
                    }
                    Btn41 {
                        objectName: "developerDownload"
                        width: parent.width
                        kind: Kit41.Pri
                        label: page.t("Refresh subscription from network", "Обновить подписку из сети")
                        tapAction: dev.loading ? null : () => dev.downloadSubscription()
                    }
                }
            }

            Section41 { label: page.t("Pop-up messages", "Всплывающие сообщения") }
            Caption41 {
                text: page.t("Toast/banner style for showAppUserBanner. Pick a variant and tap Preview — success, warning, error, info in sequence.",
                             "Стиль toast/banner для showAppUserBanner. Выберите вариант и нажмите «Показать пример» — success, warning, error, info по очереди.")
            }
            ListCard41 {
                Repeater {
                    model: page.ru
                        ? ["Сверху справа (как сейчас)", "Сверху справа, компактный", "Снизу по центру", "Полоска сверху", "SnackBar снизу"]
                        : ["Top right (default)", "Top right, compact", "Bottom center", "Top strip", "SnackBar bottom"]
                    delegate: Row41 {
                        id: styleRow
                        required property int index
                        required property string modelData
                        objectName: "developerBannerStyle" + index
                        title: modelData
                        trailing: dev.bannerStyle === index ? selectedMark : null
                        tapAction: () => dev.selectBannerStyle(styleRow.index)
                        Accessible.selected: dev.bannerStyle === index
                    }
                }
            }
            Item { height: 10 }
            Btn41 {
                objectName: "developerBannerPreview"
                kind: Kit41.Pri
                label: page.t("Show preview", "Показать пример")
                tapAction: () => dev.previewBannerStyle()
            }
        }
    }

    Component {
        id: selectedMark
        Icon41 {
            name: "check"
            size: 20
            strokeWidth: 2.6
            color: Theme41.pal.accentInk
        }
    }
}
