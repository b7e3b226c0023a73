pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The "Subscription link" card of the transfer page: the link field, "Check", and below it the
// outcome of the last check. The field keeps what the user typed when a new link arrives.
Column {
    id: card
    objectName: "subRow41"

    property var row: ({})
    property bool locked: false
    property var checkAction: null

    readonly property bool ru: Ui41Host.russian
    readonly property bool checking: row.checking === true
    readonly property bool hasInfo: row.info !== undefined && row.info !== null
    readonly property bool hasError: typeof row.error === "string"
    // The saved subscription is one the check would refuse (saved another way): never "valid".
    readonly property bool refused: hasInfo && typeof row.refusal === "string"
    readonly property bool canCheck: !checking && !locked && field.text.trim() !== ""
    // The link the field was last given, to tell the user's own text from it.
    property string givenLink: ""

    function t(en, ruText) { return ru ? ruText : en; }
    function submit() {
        if (!canCheck)
            return;
        field.focus = false;
        const check = card.checkAction;
        if (typeof check === "function")
            check(field.text.trim());
    }
    // Puts the cursor in the link field, for a link to be typed or pasted.
    function focusField() {
        field.forceActiveFocus();
    }
    function takeLink() {
        const next = typeof row.link === "string" ? row.link : "";
        if (next === givenLink)
            return;
        if (field.text.trim() === "" || field.text === givenLink) {
            field.text = next;
            field.cursorPosition = 0; // the link's start shows, not its end
        }
        givenLink = next;
    }
    onRowChanged: takeLink()
    Component.onCompleted: {
        givenLink = typeof row.link === "string" ? row.link : "";
        field.text = givenLink;
        field.cursorPosition = 0;
    }

    spacing: 12

    ListCard41 {
        width: card.width
        padding: 14
        Column {
            spacing: 10
            Text {
                text: card.t("Subscription link", "Ссылка подписки")
                color: Theme41.pal.text2
                font: Kit41.font(13, 700)
            }
            TextField41 {
                id: field
                objectName: "subRowField"
                width: parent.width
                enabled: !card.checking
                error: card.hasError
                placeholderText: "https://…"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Accessible.name: card.t("Subscription link", "Ссылка подписки")
                onAccepted: card.submit()
            }
            Btn41 {
                objectName: "subRowCheck"
                width: parent.width
                kind: Kit41.Pri
                minHeight: 48
                icon: card.checking ? "" : "refresh"
                label: card.checking ? card.t("Checking…", "Проверяю…") : card.t("Check", "Проверить")
                tapAction: card.canCheck ? () => card.submit() : null
            }
        }
    }
    Banner41 {
        objectName: "subRowError"
        width: card.width
        visible: card.hasError
        kind: Kit41.Bad
        title: card.t("The link did not work", "Ссылка не подошла")
        body: !card.hasError ? "" : card.row.error + (card.hasInfo
            ? "\n" + card.t("The saved subscription keeps working.", "Работает сохранённая подписка.") : "")
    }
    // The saved subscription's card; under a failed check it is named as the saved one, since the
    // link just checked is not what it describes.
    Banner41 {
        objectName: "subRowValid"
        width: card.width
        visible: card.hasInfo
        kind: Kit41.Ok
        title: card.hasError || card.refused ? card.t("Saved subscription", "Сохранённая подписка")
                                             : card.t("Subscription is valid", "Подписка корректна")
        body: card.hasInfo ? Ui41Host.subInfoText(card.row.info) : ""
    }
    Banner41 {
        objectName: "subRowRefused"
        width: card.width
        visible: card.refused
        kind: Kit41.WarnBanner
        title: card.t("AUTO cannot use this subscription", "АВТО не работает с этой подпиской")
        body: !card.refused ? "" : card.row.refusal + "\n"
            + card.t("Its servers connect with the manual server choice.", "Её серверы подключаются при ручном выборе сервера.")
    }
    Banner41 {
        objectName: "subRowUpdateFailed"
        width: card.width
        visible: card.hasInfo && card.row.updateFailed === true
        kind: Kit41.WarnBanner
        title: card.t("Could not update, the saved one is working", "Не удалось обновить, работает сохранённая")
    }
}
