import QtQuick
import Mirvo

// Instead of the composer: for a closed ticket "Closed" with the rating and comment given (or the
// closed notice without a rating); else the view-only line.
Rectangle {
    id: footer
    objectName: "supportClosedFooter"

    property SupportTicketThreadPageState pageState: null
    readonly property bool closed: pageState !== null && pageState.closedFooter
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    color: SettingsKit.groupedBackground
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        width: parent.width
        height: 1
        color: SettingsKit.separator
    }

    Column {
        id: column
        y: 12
        x: 16
        width: parent.width - 32
        spacing: 4

        component Line: Text {
            width: parent ? parent.width : 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: SettingsKit.label
            font: Kit41.font(15, 400)
        }
        component Small: Line {
            color: SettingsKit.secondaryLabel
            font: Kit41.font(12, 400)
        }

        Line {
            visible: footer.closed
            text: footer.t("Closed", "Закрыт")
            font: Kit41.font(15, 600)
        }
        Small {
            visible: footer.closed && footer.pageState.closeRatingLabel !== ""
            text: footer.t("Your rating", "Ваша оценка")
        }
        Line {
            objectName: "supportClosedRating"
            visible: footer.closed && footer.pageState.closeRatingLabel !== ""
            text: footer.pageState !== null ? footer.pageState.closeRatingLabel : ""
        }
        Small {
            visible: footer.closed && footer.pageState.closeComment !== ""
            text: footer.t("Your comment", "Ваш комментарий")
        }
        Line {
            objectName: "supportClosedComment"
            visible: footer.closed && footer.pageState.closeComment !== ""
            text: footer.pageState !== null ? footer.pageState.closeComment : ""
        }
        Small {
            visible: footer.closed && footer.pageState.closeRatingLabel === ""
            text: footer.t("This ticket is closed. You cannot send new messages.", "Обращение закрыто. Новые сообщения отправить нельзя.")
        }
        Small {
            objectName: "supportViewOnly"
            visible: !footer.closed
            text: footer.t("View only. You cannot send new messages.", "Только просмотр. Новые сообщения отправить нельзя.")
        }
    }
}
