pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// Automatic or manual choice of the server, with the manual mode's warning.
Column {
    id: section
    objectName: "serverModeSection41"

    property var model: ({})
    property var actions: null
    readonly property bool manual: model.serverMode === "manual"
    readonly property bool ru: Ui41Host.russian

    function t(en, ruText) { return ru ? ruText : en; }
    function choose(mode) {
        if (actions && typeof actions.onServerMode === "function")
            actions.onServerMode(mode);
    }

    Section41 { label: section.t("Servers", "Серверы") }
    RadioCard41 {
        objectName: "serverModeAuto"
        width: section.width
        title: section.t("AUTO", "АВТО")
        text: section.t("Home picks a server from the subscription itself", "Главная сама выбирает сервер из подписки")
        badge: section.t("default", "по умолчанию")
        selected: !section.manual
        tapAction: () => section.choose("auto")
    }
    RadioCard41 {
        objectName: "serverModeManual"
        width: section.width
        title: section.t("Manual", "Вручную")
        text: section.t("Home connects to the server you selected", "Главная подключается к выбранному серверу")
        selected: section.manual
        tapAction: () => section.choose("manual")
    }
    Banner41 {
        objectName: "serverModeManualBanner"
        visible: section.manual
        width: section.width
        kind: Kit41.WarnBanner
        title: section.t("Manual server choice", "Ручной выбор сервера")
        body: section.t("Home will say “Manual server choice”. If the server stops responding it will not change automatically.",
                        "На «Главной» будет подпись «Ручной выбор сервера». Если сервер перестанет отвечать, автоматически он не сменится.")
        action: Component {
            Btn41 {
                objectName: "serverModeBackToAuto"
                kind: Kit41.Out
                icon: "refresh"
                minHeight: 44
                label: section.t("Back to AUTO", "Вернуться на АВТО")
                tapAction: () => section.choose("auto")
            }
        }
    }
}
