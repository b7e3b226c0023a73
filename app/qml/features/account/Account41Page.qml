pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The v4.1 account page. Signed in: the subscription's facts, the account's pages, auto-renewal,
// refresh and sign-out. Signed out: the sign-in form. It shows `account` (built by the shell)
// and calls the shell's actions; it keeps nothing but whether the password is shown.
ScrollPage41 {
    id: page
    objectName: "account41Page"

    property var account: Ui41Host.account
    // The wizard's other ways to sign in, under the sign-in button.
    property Component loginAlternatives: null
    // Signs in with the form as it stands (the app code in code mode).
    property var signInAction: page.act("onAccountSignIn")
    // The shell's fields; a page shown without a shell (a picture of it) keeps its own text.
    property TextFieldController emailController: Ui41Host.loginEmail
    property TextFieldController passwordController: Ui41Host.loginPassword
    property TextFieldController codeController: Ui41Host.appLoginCode
    property CodeVerification41 codeVerification: Ui41Host.codeVerification

    readonly property bool signedIn: account.signedIn === true
    readonly property bool hasExpiry: account.expiresAt !== undefined && account.expiresAt !== null
    readonly property bool expired: hasExpiry && account.expiresAt <= new Date(clock)
    readonly property bool endsSoon: hasExpiry && Ui41Host.endsSoon(account.expiresAt, new Date(clock))
    readonly property bool unavailable: account.accessUnavailable === true || account.hasSubscription !== true || expired
    // The time the page was built at, for "expired" and "ends soon".
    property double clock: Date.now()
    property bool passwordVisible: false

    // A shown password is hidden again after signing in or out and after switching the form; the
    // other form starts at its title (the page scrolled to the switch would show it half hidden).
    onSignedInChanged: passwordVisible = false
    readonly property bool appCodeMode: account.appCodeMode === true
    onAppCodeModeChanged: {
        passwordVisible = false;
        contentY = 0;
    }

    // ---- Signed out: the sign-in form ----
    Column {
        visible: !page.signedIn
        spacing: 14
        topPadding: 24

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            radius: 18
            color: Theme41.pal.accentSoft
            Icon41 { anchors.centerIn: parent; name: "shield"; size: 30; color: Theme41.pal.accentInk }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.t("Sign in to MIRVO", "Войдите в аккаунт MIRVO")
            color: Theme41.pal.text
            font: Kit41.font(22, 800)
            wrapMode: Text.WordWrap
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.account.appCodeMode === true
                ? page.t("Enter the 6-digit code from your account", "Введите шестизначный код из личного кабинета")
                : page.t("Your account subscription will load automatically", "Подписка из аккаунта загрузится автоматически")
            color: Theme41.pal.text2
            font: Kit41.font(14, 600)
            wrapMode: Text.WordWrap
        }
        Column {
            visible: page.account.appCodeMode === true
            width: parent.width
            spacing: 12
            Text {
                text: page.t("Code", "Код")
                color: Theme41.pal.text2
                font: Kit41.font(14, 700)
            }
            SixDigitCodeField41 {
                objectName: "accountAppCode"
                width: parent.width
                controller: page.codeController
                verification: page.codeVerification
                label: page.t("Code", "Код")
                busy: page.account.loading === true
                changedAction: (text) => page.call("onAppLoginCode", text)
                submitAction: () => {
                    const signIn = page.signInAction;
                    if (page.account.appCodeReady === true && typeof signIn === "function")
                        signIn();
                }
            }
        }
        TextField41 {
            id: emailField
            objectName: "accountEmail"
            visible: page.account.appCodeMode !== true
            width: parent.width
            enabled: page.account.loading !== true
            placeholderText: "Email"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            text: page.emailController ? page.emailController.text : ""
            onTextEdited: if (page.emailController) page.emailController.text = text
            onAccepted: passwordField.forceActiveFocus()
        }
        TextField41 {
            id: passwordField
            objectName: "accountPassword"
            visible: page.account.appCodeMode !== true
            width: parent.width
            enabled: page.account.loading !== true
            placeholderText: page.t("Password", "Пароль")
            echoMode: page.passwordVisible ? TextInput.Normal : TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            rightPadding: 44
            text: page.passwordController ? page.passwordController.text : ""
            onTextEdited: if (page.passwordController) page.passwordController.text = text
            onAccepted: {
                const signIn = page.signInAction;
                if (page.account.loading !== true && typeof signIn === "function")
                    signIn();
            }
            ToolButton {
                id: revealPassword
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon.source: ""
                Accessible.name: page.passwordVisible ? page.t("Hide password", "Скрыть пароль") : page.t("Show password", "Показать пароль")
                Tip41 {
                    text: revealPassword.Accessible.name
                    shown: revealPassword.hovered
                }
                onClicked: page.passwordVisible = !page.passwordVisible
                Icon41 { anchors.centerIn: parent; name: page.passwordVisible ? "eye-off" : "eye"; size: 18; color: Theme41.pal.text2 }
            }
        }
        Text {
            visible: typeof page.account.loginMessage === "string" && page.account.loginMessage !== ""
            width: parent.width
            text: visible ? page.account.loginMessage : ""
            color: Theme41.pal.danger
            font: Kit41.font(14, 700)
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.AlertMessage
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.account.loading === true
            running: visible
        }
        Btn41 {
            objectName: "accountSignIn"
            width: parent.width
            kind: Kit41.Pri
            minHeight: 48
            label: page.t("Sign in", "Войти")
            tapAction: page.account.loading === true || (page.account.appCodeMode === true && page.account.appCodeReady !== true)
                ? null : page.signInAction
        }
        Slot41 {
            width: parent.width
            component: page.loginAlternatives
        }
        Btn41 {
            objectName: "accountToggleMode"
            // Without an app secret the build has no code form to offer.
            visible: page.account.appCodeMode === true || page.account.appCodeOffered === true
            width: parent.width
            kind: Kit41.Txt
            label: page.account.appCodeMode === true
                ? page.t("Sign in with email and password", "Войти по email и паролю")
                : page.t("Sign in with code", "Авторизоваться по коду")
            tapAction: page.account.loading === true ? null : page.act("onToggleSignInMode")
        }
    }

    // ---- Signed in: the overview ----
    Column {
        objectName: "accountOverview"
        visible: page.signedIn
        spacing: 12
        topPadding: 12

        Column {
            visible: page.unavailable
            width: parent.width
            spacing: 6
            Text {
                objectName: "accountUnavailable"
                text: page.t("Subscription unavailable", "Подписка недоступна")
                color: Theme41.pal.danger
                font: Kit41.font(17, 800)
                Accessible.role: Accessible.AlertMessage
            }
            Text {
                width: parent.width
                text: page.account.hasSubscription === true
                    ? page.t("Refresh your subscription details. If access is still unavailable, contact support.",
                             "Проверьте данные подписки. Если доступ не восстановился, напишите в поддержку.")
                    : page.t("This account has no available subscription. Choose a plan or contact support.",
                             "У аккаунта нет доступной подписки. Выберите тариф или обратитесь в поддержку.")
                color: Theme41.pal.text2
                font: Kit41.font(14, 600)
                wrapMode: Text.WordWrap
            }
            Btn41 {
                kind: Kit41.Txt
                label: page.t("Contact support", "Написать в поддержку")
                tapAction: () => { if (page.nav) page.nav.select(Shell41Nav.Support); }
            }
        }

        Column {
            visible: page.account.hasSubscription !== true
            width: parent.width
            spacing: 8
            Text {
                text: page.t("No subscription yet", "Подписка ещё не оформлена")
                color: Theme41.pal.text
                font: Kit41.font(20, 800)
            }
            Text {
                width: parent.width
                text: page.t("Your account is ready. Choose a plan to connect.", "Аккаунт готов. Выберите тариф, чтобы подключиться.")
                color: Theme41.pal.text2
                font: Kit41.font(14, 600)
                wrapMode: Text.WordWrap
            }
            Btn41 {
                width: parent.width
                kind: Kit41.Pri
                icon: "card"
                label: page.t("Choose a plan", "Выбрать тариф")
                tapAction: () => page.open(Shell41Nav.Renew)
            }
        }

        ListCard41 {
            width: parent.width
            visible: page.account.hasSubscription === true
            Row41 {
                objectName: "accountSubscriptionRow"
                icon: "shield"
                title: page.expired ? page.t("Subscription ended", "Подписка закончилась") : page.t("Subscription", "Подписка")
                subtitle: typeof page.account.tariffName === "string" ? page.account.tariffName : ""
                danger: page.expired
            }
            Row41 {
                icon: "clock"
                title: page.t("Valid until", "Действует до")
                value: page.hasExpiry ? Ui41Host.shortDate(page.account.expiresAt) : "—"
            }
            Row41 {
                objectName: "accountDevicesRow"
                icon: "user"
                title: page.t("Devices", "Устройства")
                value: typeof page.account.devicesText === "string" ? page.account.devicesText : "—"
                chevron: true
                tapAction: () => page.open(Shell41Nav.Devices)
            }
            Row41 {
                objectName: "accountTrafficRow"
                visible: typeof page.account.trafficText === "string"
                icon: "down"
                title: page.t("Traffic", "Трафик")
                value: visible ? page.account.trafficText : ""
            }
            Row41 {
                icon: "sliders"
                title: page.t("Options", "Опции")
                subtitle: (page.account.optionNames || []).join(" · ")
                chevron: true
                tapAction: () => page.open(Shell41Nav.Options)
            }
        }
        Btn41 {
            objectName: "accountRenew"
            visible: page.account.hasSubscription === true
            width: parent.width
            kind: page.endsSoon || page.expired ? Kit41.Pri : Kit41.Out
            icon: "refresh"
            label: page.t("Renew", "Продлить")
            tapAction: () => page.open(Shell41Nav.Renew)
        }

        Section41 { width: parent.width; label: page.t("Account", "Аккаунт") }
        ListCard41 {
            width: parent.width
            Row41 {
                icon: "card"
                title: page.t("Balance", "Баланс")
                chevron: true
                tapAction: () => page.open(Shell41Nav.Billing)
            }
            Row41 {
                icon: "clock"
                title: page.t("Payment history", "История платежей")
                chevron: true
                tapAction: () => page.open(Shell41Nav.PaymentHistory)
            }
            Row41 {
                visible: page.account.hasSubscription !== true
                icon: "gear"
                title: page.t("Options", "Опции")
                chevron: true
                tapAction: () => page.open(Shell41Nav.Options)
            }
            Row41 {
                objectName: "accountAutoRenew"
                visible: typeof page.account.autoRenewEnabled === "boolean"
                icon: "refresh"
                title: page.t("Subscription auto-renewal", "Автопродление подписки")
                switchValue: page.account.autoRenewEnabled === true
                switchAction: page.account.autoRenewBusy === true ? null : (on) => page.call("onAutoRenewChanged", on)
            }
        }
        ListCard41 {
            width: parent.width
            Row41 {
                objectName: "accountName"
                icon: "user"
                title: typeof page.account.accountName === "string" && page.account.accountName !== ""
                    ? page.account.accountName : page.t("Mirvo account", "Аккаунт Mirvo")
            }
            Row41 {
                icon: "refresh"
                title: page.t("Refresh data", "Обновить данные")
                tapAction: page.account.refreshing === true ? null : page.act("onAccountRefresh")
            }
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.account.refreshing === true
            running: visible
        }
        Btn41 {
            objectName: "accountSignOut"
            width: parent.width
            kind: Kit41.Dng
            icon: "logout"
            label: page.t("Sign out", "Выйти из аккаунта")
            tapAction: page.account.loading === true ? null : page.act("onSignOut")
        }
    }
}
