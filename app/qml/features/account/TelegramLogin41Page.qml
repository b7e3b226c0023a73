pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// Sign-in through the service's Telegram bot: "Open Telegram" opens the bot with a one-time
// token, and the page waits for the confirmation there (checked every 2 s in the foreground).
ScrollPage41 {
    id: page
    objectName: "telegramLogin41Page"

    property TelegramLogin41State login: null
    readonly property bool busy: login !== null && login.busy

    Column {
        spacing: 14
        topPadding: 12

        Text {
            objectName: "telegramTitle"
            width: parent.width
            text: page.t("Sign in with Telegram", "Войти через Telegram")
            color: Theme41.pal.text
            font: Kit41.font(24, 800)
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: page.t("Open the bot and tap Start. After confirmation, return to the app to finish signing in.",
                         "Откройте бота и нажмите «Запустить». После подтверждения вернитесь в приложение — вход завершится автоматически.")
            color: Theme41.pal.text2
            font: Kit41.font(14, 600)
            lineHeight: 1.3
            wrapMode: Text.Wrap
        }
        ProgressBar {
            objectName: "telegramProgress"
            visible: page.busy
            width: parent.width
            indeterminate: true
        }
        Text {
            objectName: "telegramError"
            visible: page.login !== null && page.login.errorText !== ""
            width: parent.width
            text: visible ? page.login.errorText : ""
            color: Theme41.pal.danger
            font: Kit41.font(14, 700)
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
        }
        Btn41 {
            objectName: "telegramOpen"
            width: parent.width
            kind: Kit41.Pri
            icon: "send"
            label: page.t("Open Telegram", "Открыть Telegram")
            tapAction: page.login && !page.busy ? () => page.login.openTelegram() : null
        }
        Text {
            objectName: "telegramWaiting"
            visible: page.login !== null && page.login.hasToken
            width: parent.width
            text: page.t("Waiting for confirmation in Telegram. No code to enter.",
                         "Ожидаем подтверждение в Telegram. Код вводить не нужно.")
            color: Theme41.pal.text2
            font: Kit41.font(14, 600)
            wrapMode: Text.Wrap
        }
        Btn41 {
            objectName: "telegramCheck"
            visible: page.login !== null && page.login.hasToken
            width: parent.width
            kind: Kit41.Txt
            label: page.t("Check confirmation", "Проверить подтверждение")
            tapAction: page.login && !page.login.checking && !page.login.completed ? () => page.login.check() : null
        }
    }
}
