pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The notice of what the VPN does. Before the first connection (consent mode) the user ticks the
// box and agrees, or leaves; from the about page (read mode) it is information only. `answered`
// tells how it was left: 1 "Agree and continue", 0 "Not now" or the cross in consent mode, -1 with
// no answer (the cross or "Done" in read mode, or any other way out).
Rectangle {
    id: page
    objectName: "vpnDisclosurePage"

    property bool requireConsent: true
    // The consent box; every opening starts unticked.
    property bool agreed: false
    readonly property bool ru: Ui41Host.russian
    signal answered(int action)

    function t(en, ruText) { return ru ? ruText : en; }
    // The window's back request: the lawful-use page first, then the page itself without answer.
    function back() {
        if (legalPage)
            hideLegal();
        else
            page.answered(-1);
        return true;
    }

    color: Theme41.pal.bg

    readonly property var sections: [
        { heading: page.t("Why this app uses VPN", "Зачем приложению нужен VPN"),
          body: page.t("MirvoVPN provides an encrypted connection (VPN) to a server you choose from your subscription. On Linux, the app builds the tunnel with a TUN network adapter and sends traffic into it with nftables rules and policy routing, which need administrator rights (the CAP_NET_ADMIN capability given at install, or the administrator password through pkexec). This is the main purpose of the app.",
                       "MirvoVPN обеспечивает зашифрованное соединение (VPN) с сервером, который вы выбираете из подписки. В Linux приложение создаёт для туннеля сетевой адаптер TUN и направляет в него трафик правилами nftables и маршрутизации; для этого нужны права администратора (возможность CAP_NET_ADMIN, выданная при установке, или пароль администратора через pkexec). Это основная функция приложения.") },
        { heading: page.t("What goes through the tunnel", "Какой трафик проходит через туннель"),
          body: page.t("While VPN is on, network traffic from apps that use the device connection may be sent through the tunnel according to your subscription profile and routing rules. In Settings you can exclude address ranges (your home network, say) so their traffic does not enter the tunnel.",
                       "Пока VPN включён, сетевой трафик приложений, использующих подключение устройства, может направляться в туннель согласно профилю подписки и правилам маршрутизации. В настройках можно исключить диапазоны адресов (например, домашнюю сеть), чтобы их трафик не шёл через туннель.") },
        { heading: page.t("What we do not use VPN for", "Для чего мы не используем VPN"),
          body: page.t("We do not use the VPN to inspect, log, or sell your browsing or app content, and we do not redirect or manipulate traffic from other apps for advertising or monetization.",
                       "Мы не используем VPN для анализа, журналирования или продажи содержимого вашего трафика и не перенаправляем или не изменяем трафик других приложений ради рекламы или монетизации.") },
        { heading: page.t("Endpoint and responsibility", "Удалённая сторона и ответственность"),
          body: page.t("Encrypted traffic is sent between your device and the remote endpoint defined by your subscription. That server is operated by your provider or yourself — not by the publisher of this app alone. Please read their terms and privacy policy.",
                       "Зашифрованный трафик передаётся между вашим устройством и удалённой точкой, заданной подпиской. Этим сервером управляет ваш провайдер или вы — не только издатель этого приложения. Ознакомьтесь с их условиями и политикой конфиденциальности.") },
        { heading: page.t("Lawful use", "Законное использование"),
          body: LegalTexts41.lawfulUse(page.ru) },
    ]

    component Heading: Text {
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.bottomMargin: 8
        color: Theme41.pal.text
        font: Kit41.font(15, 600)
        wrapMode: Text.Wrap
    }
    component Body: Text {
        Layout.fillWidth: true
        color: Theme41.pal.text
        font: Kit41.font(14, 400)
        lineHeight: 1.45
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("VPN feature", "Функция VPN")
        }

        Flickable {
            id: flick
            objectName: "disclosureScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: content.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: content
                x: 20
                y: 12
                width: flick.width - 40
                spacing: 0

                Text {
                    objectName: "disclosureIntro"
                    visible: page.requireConsent
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    text: page.t("Please read this notice before you turn on VPN for the first time. It is shown separately from the privacy policy and from other permission prompts.",
                                 "Перед первым включением VPN прочитайте это уведомление. Оно показано отдельно от политики конфиденциальности и от других запросов разрешений.")
                    color: Theme41.pal.text2
                    font: Kit41.font(14, 400)
                    lineHeight: 1.45
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: page.sections
                    ColumnLayout {
                        id: section
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        Heading { objectName: "disclosureHeading:" + section.index; text: section.modelData.heading }
                        Body { text: section.modelData.body }
                    }
                }
                Btn41 {
                    objectName: "disclosureRestrictions"
                    Layout.alignment: Qt.AlignLeft
                    kind: Kit41.Txt
                        label: page.t("Restrictions and responsibility", "Ограничения и ответственность")
                    tapAction: () => page.showLegal()
                }
                Heading {
                    objectName: "disclosureConsentHeading"
                    visible: page.requireConsent
                    text: page.t("Consent", "Согласие")
                }
                Body {
                    visible: page.requireConsent
                    text: page.t("To connect, you must confirm below that you understand this notice. You can open it again anytime from Settings.",
                                 "Чтобы подключиться, подтвердите ниже, что вы поняли это уведомление. Его можно снова открыть в любой момент в разделе «Настройки».")
                }
            }
        }

        // The footer stays under the scrolling notice.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.topMargin: 8
            spacing: 8

            Item {
                objectName: "disclosureAgree"
                visible: page.requireConsent
                Layout.fillWidth: true
                implicitHeight: Math.max(44, agreeLabel.implicitHeight + 12)
                Accessible.role: Accessible.CheckBox
                Accessible.name: agreeLabel.text
                Accessible.checkable: true
                Accessible.checked: page.agreed

                Rectangle {
                    id: box
                    anchors.verticalCenter: parent.verticalCenter
                    x: 2
                    width: 22
                    height: 22
                    radius: 6
                    color: page.agreed ? Theme41.pal.accent : "transparent"
                    border.width: page.agreed ? 0 : 2
                    border.color: Theme41.pal.text2
                    Icon41 {
                        visible: page.agreed
                        anchors.centerIn: parent
                        name: "check"
                        size: 16
                        strokeWidth: 2.6
                        color: Theme41.pal.onAccent
                    }
                }
                Text {
                    id: agreeLabel
                    anchors.left: box.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.t("I have read the VPN and lawful-use notice and agree to comply with applicable law",
                                 "Я ознакомился с уведомлением о VPN и ограничениях использования и обязуюсь соблюдать применимое законодательство")
                    color: Theme41.pal.text
                    font: Kit41.font(14, 400)
                    wrapMode: Text.Wrap
                }
                MouseArea {
                    objectName: "disclosureAgreeTap"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.agreed = !page.agreed
                }
            }
            Btn41 {
                objectName: "disclosureAccept"
                visible: page.requireConsent
                Layout.fillWidth: true
                kind: Kit41.Pri
                minHeight: 48
                label: page.t("Agree and continue", "Согласен и продолжить")
                tapAction: page.agreed ? () => page.answered(1) : null
            }
            Btn41 {
                objectName: "disclosureNotNow"
                visible: page.requireConsent
                Layout.alignment: Qt.AlignHCenter
                kind: Kit41.Txt
                label: page.t("Not now", "Не сейчас")
                tapAction: () => page.answered(0)
            }
            Btn41 {
                objectName: "disclosureDone"
                visible: !page.requireConsent
                Layout.fillWidth: true
                kind: Kit41.Out
                minHeight: 48
                label: page.t("Done", "Готово")
                tapAction: () => page.answered(-1)
            }
        }
    }

    // The close button sits in the app bar's leading place.
    Item {
        objectName: "disclosureClose"
        x: 4
        y: 0
        width: 48
        height: 48
        Accessible.role: Accessible.Button
        Accessible.name: page.t("Close", "Закрыть")
        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: Theme41.pal.text
            opacity: closeTap.pressed ? 0.1 : 0
        }
        Rectangle { anchors.centerIn: parent; width: 18; height: 2.4; radius: 1.2; rotation: 45; color: Theme41.pal.accentInk }
        Rectangle { anchors.centerIn: parent; width: 18; height: 2.4; radius: 1.2; rotation: -45; color: Theme41.pal.accentInk }
        MouseArea {
            id: closeTap
            objectName: "disclosureCloseTap"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            hoverEnabled: true
            Tip41 {
                text: page.t("Close", "Закрыть")
                shown: closeTap.containsMouse
                delay: 800
            }
            onClicked: page.answered(page.requireConsent ? 0 : -1)
        }
    }

    // "Restrictions and responsibility": the lawful-use terms over the notice, made in this
    // page's own context and gone with Back.
    property Item legalPage: null
    function showLegal() {
        if (!legalPage)
            legalPage = legalComponent.createObject(page);
    }
    function hideLegal() {
        if (legalPage)
            legalPage.destroy();
        legalPage = null;
    }
    Component {
        id: legalComponent
        PrivacyPolicyPage {
            objectName: "disclosureLegalPage"
            anchors.fill: parent
            lawfulUse: true
            onBackRequested: page.hideLegal()
        }
    }
}
