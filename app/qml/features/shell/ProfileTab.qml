pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The Profile tab of the earlier screens on the grouped background. Signed out: the sign-in
// form, by e-mail and password or by the six-digit app code. Signed in: who is signed in, the
// subscription (plan, validity with the panel's expiry warning, devices, traffic), the renewal
// button the subscription's server offers, the device list, "Refresh data" and "Sign out".
Rectangle {
    id: tab
    objectName: "profileTab"

    property LegacyShellState legacy: null
    readonly property var account: Ui41Host.account
    readonly property var devices: Ui41Host.devices
    readonly property var profile: legacy ? legacy.profile : ({})
    readonly property bool signedIn: legacy !== null && legacy.signedIn
    readonly property bool codeMode: account.appCodeMode === true
    readonly property bool loading: account.loading === true

    function t(en, ruText) { return Ui41Host.russian ? ruText : en; }
    function act(name, arg) {
        const actions = Ui41Host.actions;
        if (actions)
            arg === undefined ? actions[name]() : actions[name](arg);
    }

    color: SettingsKit.groupedPageBackground

    // The label style of the account view's rows.
    readonly property font rowFont: Kit41.font(13, 500)

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: flick.width
            topPadding: 8
            bottomPadding: 28
            spacing: 22

            // ---- Signed out: the sign-in form ----
            Column {
                objectName: "profileSignIn"
                visible: !tab.signedIn
                x: 20
                width: column.width - 40
                topPadding: 16
                spacing: 14

                Icon41 {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "shield"
                    size: 56
                    strokeWidth: 1.8
                    color: Theme41.primary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: tab.t("Sign in to MIRVO", "Войдите в аккаунт MIRVO")
                    color: Theme41.pal.text
                    font: Kit41.font(26, 600)
                    wrapMode: Text.WordWrap
                }
                Text {
                    objectName: "profileSignInHint"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: tab.codeMode
                        ? tab.t("Enter the 6-digit code from your account", "Введите шестизначный код из личного кабинета")
                        : tab.t("Your account subscription will load automatically", "Подписка из аккаунта загрузится автоматически")
                    color: Theme41.pal.text2
                    font: Kit41.font(14, 500)
                    wrapMode: Text.WordWrap
                }
                SixDigitCodeField41 {
                    objectName: "profileAppCode"
                    visible: tab.codeMode
                    width: parent.width
                    controller: Ui41Host.appLoginCode
                    verification: Ui41Host.codeVerification
                    label: tab.t("Code", "Код")
                    busy: tab.loading
                    changedAction: (text) => tab.act("onAppLoginCode", text)
                    submitAction: () => { if (tab.account.appCodeReady === true) tab.act("onAccountSignIn"); }
                }
                // E-mail and password in one rounded card, a thin line between them.
                Rectangle {
                    visible: !tab.codeMode
                    width: parent.width
                    height: fields.implicitHeight
                    radius: 10
                    color: Theme41.pal.card
                    Column {
                        id: fields
                        width: parent.width
                        TextField41 {
                            id: emailField
                            objectName: "profileEmail"
                            width: parent.width
                            enabled: !tab.loading
                            placeholderText: "Email"
                            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                            text: Ui41Host.loginEmail ? Ui41Host.loginEmail.text : ""
                            onTextEdited: if (Ui41Host.loginEmail) Ui41Host.loginEmail.text = text
                            onAccepted: passwordField.forceActiveFocus()
                        }
                        Rectangle {
                            x: 14
                            width: parent.width - 14
                            height: 0.5
                            color: Theme41.pal.line
                        }
                        TextField41 {
                            id: passwordField
                            objectName: "profilePassword"
                            width: parent.width
                            enabled: !tab.loading
                            placeholderText: tab.t("Password", "Пароль")
                            echoMode: TextInput.Password
                            passwordCharacter: "•"
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                            text: Ui41Host.loginPassword ? Ui41Host.loginPassword.text : ""
                            onTextEdited: if (Ui41Host.loginPassword) Ui41Host.loginPassword.text = text
                            onAccepted: if (!tab.loading) tab.act("onAccountSignIn")
                        }
                    }
                }
                Text {
                    objectName: "profileSignInError"
                    visible: text !== ""
                    width: parent.width
                    text: typeof tab.account.loginMessage === "string" ? tab.account.loginMessage : ""
                    color: Theme41.error
                    font: Kit41.font(14, 600)
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.AlertMessage
                }
                Btn41 {
                    objectName: "profileSignInButton"
                    width: parent.width
                    kind: Kit41.Pri
                    minHeight: 48
                    label: tab.loading ? "" : tab.codeMode ? tab.t("Confirm", "Подтвердить") : tab.t("Sign in", "Войти")
                    tapAction: tab.loading || (tab.codeMode && tab.account.appCodeReady !== true)
                        ? null : () => tab.act("onAccountSignIn")
                    InlineSpinner {
                        visible: tab.loading
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                    }
                }
                Btn41 {
                    objectName: "profileToggleMode"
                    width: parent.width
                    kind: Kit41.Txt
                    label: tab.codeMode ? tab.t("Sign in with email and password", "Войти по email и паролю")
                                        : tab.t("Sign in with code", "Авторизоваться по коду")
                    tapAction: tab.loading ? null : () => tab.act("onToggleSignInMode")
                }
            }

            // ---- Signed in: the account view ----
            Column {
                objectName: "profileAccount"
                visible: tab.signedIn
                width: column.width
                spacing: 6

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 72
                    height: 72
                    radius: 36
                    color: Theme41.pal.accentSoft
                    Icon41 { anchors.centerIn: parent; name: "user"; size: 36; color: Theme41.pal.accentInk }
                }
                Text {
                    visible: text !== ""
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: tab.profile.name ?? ""
                    color: Theme41.pal.text
                    font: Kit41.font(18, 600)
                    elide: Text.ElideRight
                }
                Text {
                    visible: text !== ""
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: tab.profile.email ?? ""
                    color: Theme41.pal.text2
                    font: Kit41.font(13, 500)
                    elide: Text.ElideRight
                }
            }

            SettingsGroupedSection {
                objectName: "profileSubscription"
                visible: tab.signedIn
                width: column.width
                header: tab.t("Subscription", "Подписка")

                SettingsListTile {
                    visible: (tab.profile.plan ?? "") !== ""
                    title: tab.t("Plan", "Тариф")
                    titleFont: tab.rowFont
                    titleColor: SettingsKit.secondaryLabel
                    trailing: Text {
                        text: tab.profile.plan ?? ""
                        color: Theme41.pal.text
                        font: Kit41.font(14, 600)
                    }
                }
                SettingsListTile {
                    objectName: "profileValidUntil"
                    title: tab.t("Valid until", "Действует до")
                    titleFont: tab.rowFont
                    titleColor: SettingsKit.secondaryLabel
                    trailing: Column {
                        Text {
                            anchors.right: parent.right
                            text: tab.profile.validUntil ?? ""
                            color: Theme41.pal.text
                            font: Kit41.font(14, 600)
                        }
                        Text {
                            objectName: "profileValidRemark"
                            anchors.right: parent.right
                            visible: text !== ""
                            text: tab.profile.validRemark ?? ""
                            color: tab.profile.warn === true ? Theme41.error : SettingsKit.secondaryLabel
                            font: Kit41.font(12, tab.profile.warn === true ? 600 : 400)
                        }
                    }
                }
                SettingsListTile {
                    objectName: "profileWarning"
                    visible: (tab.profile.warning ?? "") !== ""
                    title: tab.profile.warning ?? ""
                    titleFont: Kit41.font(13, 600)
                    titleColor: Theme41.error
                    leadingSize: 28
                    leading: Icon41 { name: "warn"; size: 18; strokeWidth: 2.2; color: Theme41.error }
                }
                SettingsListTile {
                    title: tab.t("Connected devices", "Подключено устройств")
                    titleFont: tab.rowFont
                    titleColor: SettingsKit.secondaryLabel
                    trailing: Item {
                        implicitWidth: Math.max(14, total.implicitWidth)
                        implicitHeight: 20
                        InlineSpinner {
                            anchors.fill: parent
                            visible: tab.legacy !== null && tab.legacy.devicesTotal === ""
                        }
                        Text {
                            id: total
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.legacy ? tab.legacy.devicesTotal : ""
                            color: Theme41.pal.text
                            font: Kit41.font(14, 600)
                        }
                    }
                }
                SettingsListTile {
                    objectName: "profileTraffic"
                    visible: (tab.profile.trafficText ?? "") !== ""
                    title: tab.t("Traffic", "Трафик")
                    titleFont: tab.rowFont
                    titleColor: SettingsKit.secondaryLabel
                    subtitle: " "
                    trailing: Column {
                        spacing: 6
                        Text {
                            objectName: "profileTrafficText"
                            anchors.right: parent.right
                            text: tab.profile.trafficText ?? ""
                            color: Theme41.pal.text
                            font: Kit41.font(14, 600)
                        }
                        // A plain bar with rounded ends: how much of the total is used.
                        Rectangle {
                            objectName: "profileTrafficBar"
                            readonly property real fraction: tab.profile.trafficFraction ?? -1
                            visible: fraction >= 0
                            width: 140
                            height: 6
                            radius: 3
                            color: Theme41.pal.line
                            Rectangle {
                                width: parent.width * Math.max(0, parent.fraction)
                                height: parent.height
                                radius: 3
                                color: Theme41.primary
                            }
                        }
                    }
                }
            }

            Btn41 {
                objectName: "profileRenew"
                visible: tab.signedIn && (tab.profile.renewLabel ?? "") !== ""
                x: 20
                width: column.width - 40
                kind: Kit41.Dng
                minHeight: 46
                label: tab.profile.renewLabel ?? ""
                tapAction: () => { if (tab.legacy) tab.legacy.openRenewLink(); }
            }

            SettingsGroupedSection {
                objectName: "profileDevices"
                visible: tab.signedIn
                width: column.width
                header: tab.t("Devices", "Устройства")

                SettingsListTile {
                    title: tab.devices.totalText !== "" ? tab.devices.totalText : tab.t("Devices", "Устройства")
                    titleFont: tab.rowFont
                    titleColor: SettingsKit.secondaryLabel
                    trailing: Item {
                        implicitWidth: 28
                        implicitHeight: 28
                        InlineSpinner {
                            anchors.fill: parent
                            visible: tab.devices.loading === true
                        }
                        ToolButton {
                            id: devicesRefresh
                            objectName: "profileDevicesRefresh"
                            visible: tab.devices.loading !== true
                            anchors.fill: parent
                            Accessible.name: tab.t("Refresh list", "Обновить список")
                            Tip41 {
                                text: devicesRefresh.Accessible.name
                                shown: devicesRefresh.hovered
                            }
                            onClicked: tab.act("onDevicesRefresh")
                            Icon41 { anchors.centerIn: parent; name: "refresh"; size: 18; color: Theme41.primary }
                        }
                    }
                }
                SettingsListTile {
                    objectName: "profileDevicesError"
                    visible: tab.devices.errorText !== ""
                    title: tab.devices.errorText
                    titleFont: tab.rowFont
                    titleColor: Theme41.error
                    trailing: Btn41 {
                        kind: Kit41.Txt
                        minHeight: 32
                        label: tab.t("Retry", "Повторить")
                        tapAction: tab.devices.loading === true ? null : () => tab.act("onDevicesRefresh")
                    }
                }
                Repeater {
                    model: tab.devices.errorText === "" ? tab.devices.rows : []
                    SettingsListTile {
                        id: deviceRow
                        required property var modelData
                        objectName: "profileDevice"
                        title: modelData.title
                        titleMaximumLineCount: 2
                        subtitle: modelData.registered !== "" ? modelData.registered : "—"
                        subtitleMaximumLineCount: 1
                        trailing: Item {
                            implicitWidth: 28
                            implicitHeight: 28
                            InlineSpinner {
                                anchors.fill: parent
                                visible: deviceRow.modelData.deleting === true
                            }
                            ToolButton {
                                id: unlinkDevice
                                visible: deviceRow.modelData.deleting !== true
                                enabled: tab.devices.busy !== true
                                anchors.fill: parent
                                Accessible.name: tab.t("Remove device", "Удалить устройство")
                                Tip41 {
                                    text: unlinkDevice.Accessible.name
                                    shown: unlinkDevice.hovered
                                }
                                onClicked: tab.act("onDeviceUnlink", deviceRow.modelData.hwid)
                                Icon41 {
                                    anchors.centerIn: parent
                                    name: "trash"
                                    size: 18
                                    color: Qt.rgba(Theme41.error.r, Theme41.error.g, Theme41.error.b, parent.enabled ? 1 : 0.38)
                                }
                            }
                        }
                    }
                }
                SettingsListTile {
                    visible: tab.devices.errorText === "" && tab.devices.showEmpty === true
                    title: tab.t("No registered devices.", "Нет зарегистрированных устройств.")
                    titleFont: tab.rowFont
                    titleColor: SettingsKit.secondaryLabel
                }
            }

            SettingsGroupedSection {
                visible: tab.signedIn
                width: column.width

                SettingsListTile {
                    objectName: "profileRefresh"
                    title: tab.t("Refresh data", "Обновить данные")
                    titleColor: Theme41.primary
                    opacity: tab.legacy !== null && tab.legacy.refreshing ? 0.55 : 1
                    tapAction: tab.legacy !== null && tab.legacy.refreshing ? null : () => tab.legacy.refreshData()
                    trailing: InlineSpinner {
                        visible: tab.legacy !== null && tab.legacy.refreshing
                    }
                }
                SettingsListTile {
                    objectName: "profileSignOut"
                    title: tab.t("Sign out", "Выйти из аккаунта")
                    titleColor: Theme41.pal.danger
                    tapAction: () => tab.act("onSignOut")
                }
            }
        }
    }
}
