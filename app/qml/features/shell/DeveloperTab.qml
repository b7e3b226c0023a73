import QtQuick
import QtQuick.Controls
import Mirvo

// The earlier screens' hidden Developer tab (a long press on Settings): a test payment for a
// tariff id, and the partner tariff list for a partner key. The status line reports both.
Rectangle {
    id: tab
    objectName: "developerTab"

    property LegacyShellState legacy: null
    readonly property bool busy: legacy !== null && legacy.busy

    function t(en, ruText) { return Ui41Host.russian ? ruText : en; }

    color: SettingsKit.groupedPageBackground

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 20
            width: flick.width - 40
            topPadding: 16
            bottomPadding: 28
            spacing: 12

            Text {
                objectName: "developerStatus"
                visible: text !== ""
                width: parent.width
                text: tab.legacy ? tab.legacy.devStatus : ""
                color: Theme41.pal.text
                font: Kit41.font(13, 600)
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
            }

            Text {
                text: tab.t("Test payment", "Тестовый платёж")
                color: SettingsKit.secondaryLabel
                font: SettingsKit.headerFont
            }
            TextField41 {
                objectName: "developerTariffId"
                width: parent.width
                placeholderText: tab.t("Tariff id", "Id тарифа")
                text: tab.legacy && tab.legacy.devTariffId ? tab.legacy.devTariffId.text : ""
                onTextEdited: if (tab.legacy && tab.legacy.devTariffId) tab.legacy.devTariffId.text = text
            }
            Btn41 {
                objectName: "developerPay"
                width: parent.width
                kind: Kit41.Out
                label: tab.t("Create payment", "Создать платёж")
                tapAction: tab.busy || tab.legacy === null || !tab.legacy.signedIn ? null : () => tab.legacy.createPayment()
            }

            Text {
                topPadding: 10
                text: tab.t("Partner tariffs", "Тарифы партнёра")
                color: SettingsKit.secondaryLabel
                font: SettingsKit.headerFont
            }
            TextField41 {
                objectName: "developerApiKey"
                width: parent.width
                placeholderText: "X-Api-Key"
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                text: tab.legacy && tab.legacy.devApiKey ? tab.legacy.devApiKey.text : ""
                onTextEdited: if (tab.legacy && tab.legacy.devApiKey) tab.legacy.devApiKey.text = text
            }
            Btn41 {
                objectName: "developerLoadTariffs"
                width: parent.width
                kind: Kit41.Out
                label: tab.t("Load tariffs", "Загрузить тарифы")
                tapAction: tab.busy || tab.legacy === null ? null : () => tab.legacy.loadTariffs()
            }
            TextEdit {
                objectName: "developerTariffs"
                visible: text !== ""
                width: parent.width
                text: tab.legacy ? tab.legacy.devTariffs : ""
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme41.pal.text
                font.family: "monospace"
                font.pixelSize: 12
            }
        }
    }
}
