pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The Subscription tab while nobody is signed in: a wizard of steps (`Ui41Host.entry`, made by
// the shell when this page first shows). The first screen offers the guest catalogue, the sign-in
// form (with Telegram and an e-mail code beside it) and registration by an e-mail code.
Item {
    id: page
    objectName: "subscriptionEntry41Page"

    property var actions: null
    property Shell41Nav nav: null
    // The shell's wizard; a picture of the page may hand its own.
    property SubscriptionEntry41State wizard: Ui41Host.entry
    readonly property string step: wizard ? wizard.step : "choice"
    readonly property bool busy: wizard !== null && wizard.busy
    readonly property bool ru: Ui41Host.russian

    function t(en, ruText) { return ru ? ruText : en; }

    // A tap on "Create account" waits for the panel's answer; when the answer is the note under
    // the button, the steps scroll to it once it is laid out, since at the narrowest window it
    // lies below the fold.
    property bool registrationAsked: false
    property bool registrationNotePending: false
    Connections {
        target: page.wizard
        function onChanged() {
            if (!page.registrationAsked || page.wizard.configLoading)
                return;
            page.registrationAsked = false;
            page.registrationNotePending = page.step === "choice" && !page.wizard.emailCodeEnabled;
            if (page.registrationNotePending && page.Window.window)
                page.Window.window.update();
        }
    }
    Connections {
        target: page.Window.window
        enabled: page.registrationNotePending
        function onFrameSwapped() {
            page.registrationNotePending = false;
            const bottom = registrationNote.mapToItem(steps.contentItem, 0, registrationNote.height).y + 12;
            steps.contentY = Math.max(steps.contentY, Math.min(bottom - steps.height, steps.contentHeight - steps.height));
        }
    }

    Component.onCompleted: Ui41Host.openSignInWizard()

    // In a short room (the narrowest window leaves about 420 between the tab's bar and its
    // transfer button) the first screen drops its badge and closes up, so that the note under
    // "Create account" shows whole above the fold, in either language.
    readonly property bool compactChoice: steps.height < 560

    // A primary step button: full width, at least 48 high.
    component StepButton: Btn41 {
        width: parent ? parent.width : 0
        kind: Kit41.Pri
        minHeight: 48
    }
    component Title: Text {
        width: parent ? parent.width : 0
        color: Theme41.pal.text
        font: Kit41.font(24, 800)
        wrapMode: Text.Wrap
    }
    component Note: Text {
        width: parent ? parent.width : 0
        color: Theme41.pal.text2
        font: Kit41.font(14, 600)
        lineHeight: 1.3
        wrapMode: Text.Wrap
    }

    SubscriptionSwipeBack41 {
        anchors.fill: parent
        backAction: page.step !== "choice" && !page.busy && page.wizard ? () => page.wizard.back() : null

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Btn41 {
                objectName: "entryBack"
                visible: page.step !== "choice"
                Layout.leftMargin: 8
                kind: Kit41.Txt
                icon: "back"
                label: page.t("Back", "Назад")
                tapAction: page.busy || !page.wizard ? null : () => page.wizard.back()
            }
            ProgressBar {
                objectName: "entryProgress"
                visible: page.busy && page.step !== "choice"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                indeterminate: true
            }
            Text {
                objectName: "entryErrorAbove"
                visible: page.step === "legacy" && page.wizard !== null && page.wizard.errorText !== ""
                Layout.fillWidth: true
                Layout.margins: 16
                text: visible ? page.wizard.errorText : ""
                color: Theme41.pal.danger
                font: Kit41.font(14, 700)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
            }

            // The shell's sign-in form, with Telegram and the e-mail code under its button.
            Account41Page {
                objectName: "entryLegacyForm"
                visible: page.step === "legacy"
                Layout.fillWidth: true
                Layout.fillHeight: visible
                actions: page.actions
                nav: page.nav
                loginAlternatives: page.step === "legacy" ? alternatives : null
            }
            TelegramLogin41Page {
                visible: page.step === "telegram"
                Layout.fillWidth: true
                Layout.fillHeight: visible
                login: page.wizard ? page.wizard.telegram : null
            }
            LandingPurchase41Page {
                visible: page.step === "catalog"
                Layout.fillWidth: true
                Layout.fillHeight: visible
                purchase: page.wizard ? page.wizard.landing : null
            }

            ScrollPage41 {
                id: steps
                objectName: "entrySteps"
                visible: page.step !== "legacy" && page.step !== "telegram" && page.step !== "catalog"
                Layout.fillWidth: true
                Layout.fillHeight: visible

                Column {
                    spacing: 14
                    topPadding: 12

                    // ---- choice ----
                    Column {
                        objectName: "entryChoice"
                        visible: page.step === "choice"
                        width: parent.width
                        spacing: page.compactChoice ? 8 : 14
                        topPadding: page.compactChoice ? 0 : 12
                        Rectangle {
                            objectName: "entryChoiceBadge"
                            visible: !page.compactChoice
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 64
                            height: 64
                            radius: 18
                            color: Theme41.pal.accentSoft
                            Icon41 { anchors.centerIn: parent; name: "shield"; size: 30; color: Theme41.pal.accentInk }
                        }
                        Title {
                            objectName: "entryChoiceTitle"
                            horizontalAlignment: Text.AlignHCenter
                            text: page.t("Connect your subscription", "Подключите\nсвою подписку")
                        }
                        Note {
                            horizontalAlignment: Text.AlignHCenter
                            text: page.t("Already have MIRVO? Sign in.\nNew here? Choose a plan.",
                                         "Есть доступ MIRVO? Войдите.\nЕсли вы впервые — выберите тариф.")
                        }
                        StepButton {
                            objectName: "entryChoosePlan"
                            icon: "card"
                            label: page.t("Choose a plan", "Выбрать тариф")
                            tapAction: page.busy || !page.wizard ? null : () => page.wizard.openCatalog()
                        }
                        StepButton {
                            objectName: "entrySignIn"
                            kind: Kit41.Out
                            icon: "login"
                            label: page.t("Sign in", "Войти в аккаунт")
                            tapAction: page.busy || !page.wizard ? null : () => page.wizard.openLegacy()
                        }
                        Btn41 {
                            objectName: "entryCreateAccount"
                            width: parent.width
                            kind: Kit41.Txt
                            label: page.t("Create account", "Создать аккаунт")
                            tapAction: page.wizard && !page.wizard.configLoading && !page.busy
                                       && (page.wizard.emailCodeEnabled || page.wizard.configUnreachable)
                                ? () => { page.registrationAsked = true; page.wizard.createAccount(); } : null
                        }
                        BusyIndicator {
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: page.wizard === null || page.wizard.configLoading
                            running: visible
                        }
                        Note {
                            id: registrationNote
                            objectName: "entryRegistrationOff"
                            visible: page.wizard !== null && !page.wizard.configLoading && !page.wizard.emailCodeEnabled
                            horizontalAlignment: Text.AlignHCenter
                            text: page.wizard !== null ? page.wizard.registrationNote : ""
                        }
                        Note {
                            topPadding: 8
                            horizontalAlignment: Text.AlignHCenter
                            color: Theme41.pal.faint
                            text: page.t("Across your devices\niPhone, Android, Windows, Mac and TV\n\nRegister with an email code\nEmail, verification, and your account",
                                         "На всех ваших устройствах\niPhone, Android, Windows, Mac и TV\n\nРегистрация по коду из письма\nПочта, подтверждение — и ваш кабинет")
                        }
                    }

                    // ---- email ----
                    Column {
                        visible: page.step === "email"
                        width: parent.width
                        spacing: 14
                        Title {
                            objectName: "entryEmailTitle"
                            text: page.wizard && page.wizard.registerMode ? page.t("Create account", "Создать аккаунт")
                                                                          : page.t("Sign in", "Войти в аккаунт")
                        }
                        Note { text: page.t("Enter your email. We will send a code for you to enter in the app.",
                                            "Укажите почту. Пришлём код — введите его здесь, в приложении.") }
                        Note { visible: text !== ""; text: page.wizard ? page.wizard.selectedTariffLine : "" }
                        TextField41 {
                            objectName: "entryEmail"
                            width: parent.width
                            enabled: !page.busy
                            placeholderText: "Email"
                            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                            text: page.wizard ? page.wizard.email.text : ""
                            onTextEdited: if (page.wizard) page.wizard.email.text = text
                            onAccepted: if (page.wizard && !page.busy) page.wizard.requestCode()
                        }
                        StepButton {
                            objectName: "entrySendCode"
                            label: page.wizard && page.wizard.requestCooldown >= 1
                                ? page.t("Resend in %1s", "Повторная отправка через %1 с").arg(page.wizard.requestCooldown)
                                : page.t("Send code", "Получить код")
                            tapAction: page.wizard && !page.busy && page.wizard.requestCooldown < 1 ? () => page.wizard.requestCode() : null
                        }
                        Btn41 {
                            objectName: "entryToggleMode"
                            width: parent.width
                            kind: Kit41.Txt
                            label: page.wizard && page.wizard.registerMode ? page.t("Already have an account? Sign in", "Уже есть аккаунт? Войти")
                                                                           : page.t("Create account", "Создать аккаунт")
                            tapAction: page.wizard && !page.busy ? () => page.wizard.startAuth(!page.wizard.registerMode) : null
                        }
                    }

                    // ---- code ----
                    Column {
                        visible: page.step === "code"
                        width: parent.width
                        spacing: 14
                        Title { objectName: "entryCodeTitle"; text: page.t("Check your email", "Проверьте почту") }
                        Note {
                            text: page.t("Code sent to %1", "Отправили код на %1").arg(page.wizard ? page.wizard.email.text.trim() : "")
                        }
                        SixDigitCodeField41 {
                            objectName: "entryCode"
                            width: parent.width
                            controller: page.wizard ? page.wizard.code : null
                            verification: page.wizard ? page.wizard.verification : null
                            label: page.t("Email code", "Код из письма")
                            busy: page.busy
                            submitAction: () => { if (page.wizard && !page.busy) page.wizard.verify(); }
                        }
                        StepButton {
                            objectName: "entryVerify"
                            label: page.wizard && page.wizard.verifyCooldown >= 1
                                ? page.t("Try again in %1s", "Повторить через %1 с").arg(page.wizard.verifyCooldown)
                                : page.t("Verify email", "Подтвердить почту")
                            tapAction: page.wizard && !page.busy && page.wizard.verifyCooldown < 1 ? () => page.wizard.verify() : null
                        }
                        Btn41 {
                            objectName: "entryResend"
                            width: parent.width
                            kind: Kit41.Txt
                            label: page.wizard && page.wizard.requestCooldown >= 1
                                ? page.t("Resend in %1s", "Повторная отправка через %1 с").arg(page.wizard.requestCooldown)
                                : page.t("Resend code", "Отправить код ещё раз")
                            tapAction: page.wizard && !page.busy && page.wizard.requestCooldown < 1 ? () => page.wizard.requestCode() : null
                        }
                        Btn41 {
                            objectName: "entryChangeEmail"
                            width: parent.width
                            kind: Kit41.Txt
                            label: page.t("Change email", "Изменить почту")
                            tapAction: page.wizard && !page.busy ? () => page.wizard.changeEmail() : null
                        }
                        Note { visible: text !== ""; text: page.wizard ? page.wizard.selectedTariffLine : "" }
                    }

                    // ---- welcome ----
                    Column {
                        visible: page.step === "welcome"
                        width: parent.width
                        spacing: 14
                        Title { objectName: "entryWelcomeTitle"; text: page.t("Welcome to MIRVO", "Добро пожаловать\nв MIRVO") }
                        Note {
                            objectName: "entryWelcomeText"
                            text: page.wizard && page.wizard.passwordAlreadySet
                                ? page.t("Email verified and password already set. Complete setup to open your account.",
                                         "Почта подтверждена, пароль уже установлен. Завершим настройку и откроем кабинет.")
                                : page.t("Email verified. Manage your subscription, devices and payments in your account. Next, secure your account.",
                                         "Почта подтверждена. В кабинете можно управлять подпиской, устройствами и платежами. Осталось защитить аккаунт.")
                        }
                        Note { visible: text !== ""; text: page.wizard ? page.wizard.selectedTariffLine : "" }
                        StepButton {
                            objectName: "entryWelcomeNext"
                            label: page.wizard && page.wizard.passwordAlreadySet ? page.wizard.finishLabel : page.t("Continue", "Продолжить")
                            tapAction: !page.wizard || page.busy ? null
                                : page.wizard.passwordAlreadySet ? () => page.wizard.finish() : () => page.wizard.continueToPassword()
                        }
                    }

                    // ---- password ----
                    Column {
                        visible: page.step === "password"
                        width: parent.width
                        spacing: 14
                        Title { objectName: "entryPasswordTitle"; text: page.t("Secure your account", "Защитите аккаунт") }
                        Note { text: page.t("Create a password for signing in with your email, including on the web.",
                                            "Создайте пароль для входа по почте — как в веб-кабинете.") }
                        TextField41 {
                            objectName: "entryPassword"
                            visible: page.wizard !== null && !page.wizard.passwordAlreadySet
                            width: parent.width
                            enabled: !page.busy
                            placeholderText: page.t("Password", "Пароль")
                            echoMode: TextInput.Password
                            passwordCharacter: "•"
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                            text: page.wizard ? page.wizard.password.text : ""
                            onTextEdited: if (page.wizard) page.wizard.password.text = text
                            onAccepted: if (page.wizard && !page.busy) page.wizard.finish()
                        }
                        TextField41 {
                            objectName: "entryConfirm"
                            visible: page.wizard !== null && !page.wizard.passwordAlreadySet
                            width: parent.width
                            enabled: !page.busy
                            placeholderText: page.t("Confirm password", "Повторите пароль")
                            echoMode: TextInput.Password
                            passwordCharacter: "•"
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                            text: page.wizard ? page.wizard.confirm.text : ""
                            onTextEdited: if (page.wizard) page.wizard.confirm.text = text
                            onAccepted: if (page.wizard && !page.busy) page.wizard.finish()
                        }
                        StepButton {
                            objectName: "entryFinish"
                            label: page.wizard ? page.wizard.finishLabel : ""
                            tapAction: page.wizard && !page.busy ? () => page.wizard.finish() : null
                        }
                        Note { visible: text !== ""; text: page.wizard ? page.wizard.selectedTariffLine : "" }
                    }

                    // The message of the last action, and the way to sign in with a code instead.
                    Text {
                        objectName: "entryError"
                        visible: page.step !== "choice" && page.wizard !== null && page.wizard.errorText !== ""
                        width: parent.width
                        text: visible ? page.wizard.errorText : ""
                        color: Theme41.pal.danger
                        font: Kit41.font(14, 700)
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.AlertMessage
                    }
                    Btn41 {
                        objectName: "entryEmailCodeSignIn"
                        visible: page.wizard !== null && page.wizard.showEmailCodeSignIn
                        width: parent.width
                        kind: Kit41.Txt
                        label: page.t("Sign in with an email code", "Войти по коду из письма")
                        tapAction: page.busy ? null : () => page.wizard.startAuth(false)
                    }
                }
            }
        }
    }

    // The alternatives row under the sign-in form's button.
    Component {
        id: alternatives
        Row {
            id: row
            readonly property bool withCode: page.wizard !== null && page.wizard.emailCodeEnabled
            width: parent ? parent.width : 0
            spacing: 8
            Btn41 {
                objectName: "entryTelegramTile"
                width: row.withCode ? (row.width - row.spacing) / 2 : row.width
                kind: Kit41.Out
                minHeight: 48
                icon: "send"
                label: "Telegram"
                tapAction: page.wizard && !page.busy && page.wizard.telegramAvailable ? () => page.wizard.openTelegram() : null
                HoverHandler { id: telegramHover }
                Tip41 {
                    text: page.t("Sign in with Telegram", "Войти через Telegram")
                    shown: telegramHover.hovered
                }
            }
            Btn41 {
                objectName: "entryEmailCodeTile"
                visible: row.withCode
                width: (row.width - row.spacing) / 2
                kind: Kit41.Out
                minHeight: 48
                icon: "lock"
                label: page.t("Email code", "Код из письма")
                tapAction: page.wizard && !page.busy ? () => page.wizard.startAuth(false) : null
                HoverHandler { id: codeHover }
                Tip41 {
                    text: page.t("Sign in with an email code", "Войти по коду из письма")
                    shown: codeHover.hovered
                }
            }
        }
    }
}
