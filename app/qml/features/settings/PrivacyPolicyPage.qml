import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The privacy policy, in the language in force.
Rectangle {
    id: page
    objectName: "privacyPolicyPage"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    signal backRequested()

    color: Theme41.pal.bg

    ShellSettingsState { id: shellSettings }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Privacy policy", "Политика конфиденциальности")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.backRequested()
        }
        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: policy.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Text {
                id: policy
                objectName: "privacyPolicyText"
                x: 20
                y: 12
                width: flick.width - 40
                text: shellSettings.privacyPolicyText(page.ru)
                textFormat: Text.MarkdownText
                wrapMode: Text.Wrap
                color: Theme41.pal.text
                font: Kit41.font(14, 400)
            }
        }
    }
}
