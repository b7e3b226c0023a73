pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The earlier screens' hidden Developer tab (a long press on Settings): the service's test tools
// against a live panel and core. The six buttons that call the network wait while one runs; the
// rest stay usable.
Rectangle {
    id: tab
    objectName: "developerTab"

    readonly property bool ru: Ui41Host.russian
    readonly property bool busy: dev.busy
    function t(en, ruText) { return ru ? ruText : en; }
    // A network action, or none while one runs.
    function net(action) { return tab.busy ? null : action; }

    color: SettingsKit.groupedPageBackground

    DeveloperTabState {
        id: dev
    }

    FolderQuestionDialog {
        host: tab
        questions: dev.folders
    }

    // A section's header, 20 from the side as the settings sections have them.
    component Header: Text {
        x: 20
        width: parent.width - 40
        topPadding: 14
        bottomPadding: 2
        color: SettingsKit.secondaryLabel
        font: SettingsKit.headerFont
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }
    component Help: Text {
        x: 20
        width: parent.width - 40
        color: SettingsKit.secondaryLabel
        font: SettingsKit.hintFont
        lineHeight: 1.35
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    // An inset group: 16 from both sides, its rows stretched and divided.
    component Inset: SettingsGroupedSection {
        width: parent.width
        startMargin: 16
        endMargin: 16
    }
    // A full-width button: filled, or tinted when `tinted`.
    component Wide: Btn41 {
        property bool tinted: false
        x: 16
        width: parent.width - 32
        kind: tinted ? Kit41.Out : Kit41.Pri
        radius: 12
    }
    // A field of the shell's: its text lives in the controller, so it survives switching tabs.
    component Field: TextField {
        property TextFieldController controller: null
        text: controller ? controller.text : ""
        onTextEdited: if (controller) controller.text = text
        color: SettingsKit.label
        placeholderTextColor: SettingsKit.tertiaryLabel
        font: SettingsKit.subtitleFont
        selectByMouse: true
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        leftPadding: 16
        rightPadding: 16
        topPadding: 12
        bottomPadding: 12
        Accessible.name: placeholderText
        background: Item {}
    }
    // Text to read and copy.
    component Selectable: TextEdit {
        x: 20
        width: parent.width - 40
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: SettingsKit.label
        selectionColor: Theme41.pal.accent
        selectedTextColor: Theme41.pal.onAccent
        font: SettingsKit.subtitleFont
        textFormat: TextEdit.PlainText
    }
    // A group that starts closed; its rows follow its title when opened.
    component Collapsible: Column {
        id: group
        property string title
        property bool open: false
        default property alias rows: inner.data
        width: parent.width
        Inset {
            SettingsListTile {
                objectName: group.objectName + "Toggle"
                title: group.title
                tapAction: () => group.open = !group.open
                trailing: Component {
                    SettingsTrailingChevron { rotation: group.open ? 90 : 0 }
                }
            }
        }
        Column {
            id: inner
            visible: group.open
            width: parent.width
            topPadding: 6
            spacing: 6
        }
    }

    Flickable {
        id: flick
        objectName: "developerTabFlick"
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: flick.width
            topPadding: 4
            bottomPadding: 28
            spacing: 10

            // ---- Account / API
            Header { text: SettingsKit.headerText(tab.t("Account / API", "Личный кабинет / API")) }
            Inset {
                Field {
                    objectName: "developerEmail"
                    controller: dev.email
                    placeholderText: "Email"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                }
                Field {
                    objectName: "developerPassword"
                    controller: dev.password
                    placeholderText: tab.t("Password", "Пароль")
                    echoMode: TextInput.Password
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                }
            }
            Wide {
                objectName: "developerSignIn"
                label: tab.t("Sign in", "Войти")
                tapAction: tab.net(() => dev.signIn())
            }
            Wide {
                objectName: "developerApiSubscription"
                label: tab.t("Get subscription URL from API", "Получить URL подписки из API")
                tapAction: tab.net(() => dev.loadSubscriptionFromApi())
            }

            // ---- User-Agent
            Header { text: SettingsKit.headerText("User-Agent") }
            Help {
                text: tab.t("Override User-Agent for panel API and subscription fetch. Empty + Reset restores Mirvo default.",
                            "Подмена User-Agent для API панели и загрузки подписки. Пусто + «Сброс» — штатный Mirvo.")
            }
            Inset {
                Field {
                    objectName: "developerUserAgent"
                    controller: dev.userAgent
                    placeholderText: dev.defaultUserAgent
                    wrapMode: TextInput.Wrap
                }
            }
            Selectable {
                objectName: "developerActiveUserAgent"
                text: tab.t("Active: ", "Активный: ") + dev.activeUserAgent
                font.family: "monospace"
                font.pixelSize: 12
            }
            Row {
                x: 16
                width: parent.width - 32
                spacing: 10
                Btn41 {
                    objectName: "developerUserAgentApply"
                    width: (parent.width - 10) / 2
                    kind: Kit41.Pri
                    radius: 12
                    label: tab.t("Apply", "Применить")
                    tapAction: () => dev.applyUserAgent()
                }
                Btn41 {
                    objectName: "developerUserAgentReset"
                    width: (parent.width - 10) / 2
                    kind: Kit41.Out
                    radius: 12
                    label: tab.t("Reset", "Сброс")
                    tapAction: () => dev.resetUserAgent()
                }
            }

            // ---- Import subscription
            Header { text: SettingsKit.headerText(tab.t("Import subscription", "Импорт подписки")) }
            Inset {
                Field {
                    objectName: "developerSubscriptionUrl"
                    controller: dev.importUrl
                    placeholderText: tab.t("https://… or happ://crypt4/…", "https://… или happ://crypt4/…")
                    wrapMode: TextInput.WrapAnywhere
                }
            }
            Wide {
                objectName: "developerDownload"
                label: tab.t("Refresh subscription from network", "Обновить подписку из сети")
                tapAction: tab.net(() => dev.refreshSubscription())
            }
            Wide {
                objectName: "developerShareDump"
                tinted: true
                label: tab.t("Share subscription response file (JSON)…", "Отправить файл ответа подписки (JSON)…")
                tapAction: () => dev.shareDump()
            }

            // ---- The last subscription response
            Header {
                objectName: "developerInspectorTitle"
                text: SettingsKit.headerText(dev.hasSubscription ? tab.t("Latest subscription response", "Ответ последней подписки")
                                                                 : tab.t("Subscription response", "Ответ подписки"))
            }
            Help {
                objectName: "developerInspectorEmpty"
                visible: !dev.hasSubscription
                text: tab.t("No data yet. Load a subscription from Home or with the button above.",
                            "Нет данных: сначала загрузите подписку на «Главной» или кнопкой выше.")
            }
            Help {
                text: dev.hasSubscription ? tab.t("Full response file (body + headers):", "Файл полного ответа (тело + заголовки):")
                                          : tab.t("File from the last fetch attempt (if any):", "Файл последней попытки загрузки (если была):")
            }
            Selectable {
                objectName: "developerDumpPath"
                text: dev.dumpPath
                font.family: "monospace"
                font.pixelSize: 12
            }
            Collapsible {
                objectName: "developerHeaders"
                visible: dev.hasSubscription
                title: tab.t("HTTP headers (", "HTTP-заголовки (") + dev.headers.length + ")"
                Help {
                    objectName: "developerHeadersEmpty"
                    visible: dev.headers.length === 0
                    text: tab.t("Empty. Refresh the subscription from the network.", "Пусто. Обновите подписку из сети.")
                }
                Inset {
                    visible: dev.headers.length > 0
                    Repeater {
                        model: dev.headers
                        delegate: Column {
                            id: header
                            required property var modelData
                            objectName: "developerHeader:" + modelData.name
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 8
                            bottomPadding: 8
                            spacing: 2
                            Text {
                                width: header.width - 32
                                text: header.modelData.name
                                color: SettingsKit.label
                                font: SettingsKit.titleFont
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                            }
                            TextEdit {
                                width: header.width - 32
                                text: header.modelData.value ?? ""
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.WrapAnywhere
                                color: SettingsKit.secondaryLabel
                                font: SettingsKit.subtitleFont
                                textFormat: TextEdit.PlainText
                            }
                        }
                    }
                }
            }
            Collapsible {
                objectName: "developerUserInfo"
                visible: dev.hasSubscription && dev.userInfo !== ""
                title: tab.t("subscription-userinfo (raw)", "subscription-userinfo (сырой)")
                Selectable { text: dev.userInfo }
            }

            // ---- Tariffs / payment
            Header { text: SettingsKit.headerText(tab.t("Tariffs / payment", "Тарифы / оплата")) }
            Inset {
                Field {
                    objectName: "developerApiKey"
                    controller: dev.apiKey
                    placeholderText: "X-Api-Key"
                }
                Field {
                    objectName: "developerTariffId"
                    controller: dev.tariffId
                    placeholderText: "tariffId"
                    inputMethodHints: Qt.ImhDigitsOnly
                }
            }
            Wide {
                objectName: "developerLoadTariffs"
                label: tab.t("Load tariffs", "Загрузить тарифы")
                tapAction: tab.net(() => dev.loadTariffs())
            }
            Help {
                objectName: "developerCategories"
                visible: dev.tariffCount > 0
                text: tab.t("Categories: ", "Категорий: ") + dev.tariffCount
                color: SettingsKit.label
            }
            Wide {
                objectName: "developerPay"
                tinted: true
                label: tab.t("Create payment (platega)", "Создать оплату (platega)")
                tapAction: tab.net(() => dev.createPayment())
            }

            // ---- crypt4 diagnostics
            Header { text: SettingsKit.headerText(tab.t("crypt4 diagnostics", "Диагностика crypt4")) }
            Inset {
                Field {
                    objectName: "developerCrypt4"
                    controller: dev.crypt4Link
                    placeholderText: "crypt4 link"
                    wrapMode: TextInput.WrapAnywhere
                }
            }
            Wide {
                objectName: "developerCrypt4Test"
                label: tab.t("Test resolver", "Проверить resolver")
                tapAction: tab.net(() => dev.testCrypt4())
            }
            Selectable {
                objectName: "developerCrypt4Result"
                visible: text !== ""
                text: dev.crypt4Result
            }

            // ---- Node diagnostics
            Header { text: SettingsKit.headerText(tab.t("Node diagnostics", "Диагностика узлов")) }
            Help {
                text: tab.t("Long-press a node on Home: IP, domain, ICMP, SSH, subscription port, SNI, protocol, and PROXY ping. Available only while the VPN is off.",
                            "Долгое нажатие на узел на главной: IP, домен, ICMP, SSH, порт подписки, SNI, протокол и PROXY-ping. Доступно только при выключенном VPN.")
            }
            Inset {
                SettingsSwitchTile {
                    objectName: "developerExtendedServerInfo"
                    title: tab.t("Extended server information", "Расширенная информация о сервере")
                    checked: dev.extendedServerInfo
                    toggleAction: on => dev.setExtendedServerInfo(on)
                }
            }
            Help {
                text: tab.t("Node subtitle: without description — \"protocol/transport\"; with description — \"description (protocol/transport)\".",
                            "Вторая строка узла: без описания — «протокол/транспорт»; с описанием — «описание (протокол/транспорт)».")
            }
            Inset {
                SettingsSwitchTile {
                    objectName: "developerShowProtocolInfo"
                    title: tab.t("Show protocol information", "Выводить информацию о протоколе")
                    checked: dev.showProtocolInfo
                    toggleAction: on => dev.setShowProtocolInfo(on)
                }
            }

            // ---- Core memory
            Header { text: SettingsKit.headerText(tab.t("Core memory", "Память ядра")) }
            Help {
                text: tab.t("VPN must be on. The core runs inside the app process here: the snapshot shows who holds Go memory right now. The file ships with the next mSupport.",
                            "Только при включённом VPN. Ядро здесь живёт в процессе приложения: снимок покажет, кто держит память Go прямо сейчас. Файл уйдёт в следующий mSupport.")
            }
            Inset {
                SettingsListTile {
                    objectName: "developerHeapProfile"
                    title: tab.t("Take a heap profile now", "Снять heap-профиль сейчас")
                    subtitle: tab.t("No ballast, no restart: who holds Go memory right now. The file ships with the next mSupport.",
                                    "Без балласта и без перезапуска: кто держит память Go прямо сейчас. Файл уйдёт в следующий mSupport.")
                    icon: "search"
                    opacity: dev.connected ? 1 : 0.5
                    tapAction: dev.connected ? () => dev.takeHeapProfile() : null
                }
            }

            // ---- Pop-up messages
            Header { text: SettingsKit.headerText(tab.t("Pop-up messages", "Всплывающие сообщения")) }
            Help {
                text: tab.t("Toast/banner style for showAppUserBanner. Pick a variant and tap Preview — success, warning, error, info in sequence.",
                            "Стиль toast/banner для showAppUserBanner. Выберите вариант и нажмите «Показать пример» — success, warning, error, info по очереди.")
            }
            Inset {
                Repeater {
                    model: tab.ru
                        ? ["Сверху справа (как сейчас)", "Сверху справа, компактный", "Снизу по центру", "Полоска сверху", "SnackBar снизу"]
                        : ["Top right (default)", "Top right, compact", "Bottom center", "Top strip", "SnackBar bottom"]
                    delegate: SettingsListTile {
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
            Wide {
                objectName: "developerBannerPreview"
                label: tab.t("Show preview", "Показать пример")
                tapAction: () => dev.previewBannerStyle()
            }

            Selectable {
                objectName: "developerStatus"
                visible: dev.status !== ""
                topPadding: 2
                text: tab.t("Status: ", "Статус: ") + dev.status
            }
        }
    }

    Component {
        id: selectedMark
        Icon41 {
            name: "check"
            size: 20
            strokeWidth: 2.6
            color: Theme41.primary
        }
    }
}
