pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The notice of what the VPN does, shown before the first connection: the user ticks the box and
// agrees, or leaves. `answered` tells how: 1 agreed, 0 "Not now" or the cross.
Rectangle {
    id: page
    objectName: "vpnDisclosurePage"

    property bool requireConsent: true
    property bool agreed: false
    readonly property bool ru: Ui41Host.russian
    signal answered(int action)

    function t(en, ruText) { return ru ? ruText : en; }

    color: Theme41.pal.bg

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("VPN feature", "Функция VPN")
        }
        ToolButton {
            objectName: "disclosureClose"
            parent: page
            x: 4
            y: 4
            text: "✕"
            Accessible.name: page.t("Close", "Закрыть")
            onClicked: page.answered(0)
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth

            Column {
                width: parent.width
                padding: 20
                spacing: 8

                Repeater {
                    model: [
                        { consentOnly: true, heading: false,
                          en: "Please read this notice before you turn on VPN for the first time. It is shown separately from the privacy policy and from other permission prompts.",
                          ru: "Перед первым включением VPN прочитайте это уведомление. Оно показано отдельно от политики конфиденциальности и от других запросов разрешений." },
                        { heading: true, en: "Why this app uses VPN", ru: "Зачем приложению нужен VPN" },
                        { en: "MirvoVPN provides an encrypted connection (VPN) to a server you choose from your subscription. On Android, the app uses the system Android VPN service (VpnService) to build the tunnel. On other platforms it uses the equivalent system tunnel APIs. This is the main purpose of the app.",
                          ru: "MirvoVPN обеспечивает зашифрованное соединение (VPN) с сервером, который вы выбираете из подписки. На Android для создания туннеля используется системная служба VPN (VpnService); на других платформах — аналогичные системные API. Это основная функция приложения." },
                        { heading: true, en: "What goes through the tunnel", ru: "Какой трафик проходит через туннель" },
                        { en: "While VPN is on, network traffic from apps that use the device connection may be sent through the tunnel according to your subscription profile and routing rules. On Android you can exclude specific apps so their traffic does not enter the tunnel (split tunneling) in Settings.",
                          ru: "Пока VPN включён, сетевой трафик приложений, использующих подключение устройства, может направляться в туннель согласно профилю подписки и правилам маршрутизации. На Android в настройках можно исключить отдельные приложения, чтобы их трафик не шёл через туннель (раздельное туннелирование)." },
                        { heading: true, en: "What we do not use VPN for", ru: "Для чего мы не используем VPN" },
                        { en: "We do not use the VPN to inspect, log, or sell your browsing or app content, and we do not redirect or manipulate traffic from other apps for advertising or monetization.",
                          ru: "Мы не используем VPN для анализа, журналирования или продажи содержимого вашего трафика и не перенаправляем или не изменяем трафик других приложений ради рекламы или монетизации." },
                        { heading: true, en: "Endpoint and responsibility", ru: "Удалённая сторона и ответственность" },
                        { en: "Encrypted traffic is sent between your device and the remote endpoint defined by your subscription. That server is operated by your provider or yourself — not by the publisher of this app alone. Please read their terms and privacy policy.",
                          ru: "Зашифрованный трафик передаётся между вашим устройством и удалённой точкой, заданной подпиской. Этим сервером управляет ваш провайдер или вы — не только издатель этого приложения. Ознакомьтесь с их условиями и политикой конфиденциальности." },
                        { heading: true, en: "Lawful use", ru: "Законное использование" },
                        { en: "Users must use the Service for lawful purposes: to improve the security of their network connection, including on public Wi-Fi networks, when accessing resources whose access has not been restricted in the Russian Federation in accordance with law. Use of the Service does not remove legal prohibitions or restrictions.",
                          ru: "Пользователь обязуется использовать Сервис в правомерных целях — для повышения защищённости сетевого соединения, в том числе в общедоступных сетях Wi‑Fi, при доступе к ресурсам, доступ к которым на территории Российской Федерации не ограничен в установленном законом порядке. Использование Сервиса не отменяет законодательных запретов и ограничений." },
                        { consentOnly: true, heading: true, en: "Consent", ru: "Согласие" },
                        { consentOnly: true, en: "To connect, you must confirm below that you understand this notice. You can open it again anytime from Settings.",
                          ru: "Чтобы подключиться, подтвердите ниже, что вы поняли это уведомление. Его можно снова открыть в любой момент в разделе «Настройки»." },
                    ]
                    Text {
                        required property var modelData
                        visible: page.requireConsent || modelData.consentOnly !== true
                        width: parent.width - 40
                        topPadding: modelData.heading === true ? 16 : 0
                        text: page.t(modelData.en, modelData.ru)
                        color: modelData.heading === true ? Theme41.pal.text : Theme41.pal.text2
                        font: Kit41.font(modelData.heading === true ? 16 : 14, modelData.heading === true ? 800 : 600)
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            visible: page.requireConsent
            spacing: 8

            Row41 {
                objectName: "disclosureAgree"
                Layout.fillWidth: true
                title: page.t("I have read the VPN and lawful-use notice and agree to comply with applicable law",
                              "Я ознакомился с уведомлением о VPN и ограничениях использования и обязуюсь соблюдать применимое законодательство")
                switchValue: page.agreed
                switchAction: (on) => page.agreed = on
            }
            Btn41 {
                objectName: "disclosureAccept"
                Layout.fillWidth: true
                kind: Kit41.Pri
                label: page.t("Agree and continue", "Согласен и продолжить")
                tapAction: page.agreed ? () => page.answered(1) : null
            }
            Btn41 {
                objectName: "disclosureNotNow"
                Layout.alignment: Qt.AlignHCenter
                kind: Kit41.Txt
                label: page.t("Not now", "Не сейчас")
                tapAction: () => page.answered(0)
            }
        }
        // Read as information only (from the about page): one button closes it.
        Btn41 {
            objectName: "disclosureDone"
            Layout.fillWidth: true
            Layout.margins: 16
            visible: !page.requireConsent
            kind: Kit41.Pri
            label: page.t("Done", "Готово")
            tapAction: () => page.answered(0)
        }
    }
}
