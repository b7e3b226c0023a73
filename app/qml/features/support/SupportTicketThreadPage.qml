pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Mirvo

// One ticket as a chat: the bar with its subject and "Close" or "Restore", the messages oldest
// first with the floating "Jump to latest messages", and at the bottom the reply composer, the
// closed footer or the view-only line. The state decides; the page reports where its list stands
// and scrolls when told.
Rectangle {
    id: page
    objectName: "supportThreadPage"

    property SupportTicketThreadPageState pageState: null
    // The window's navigator, for the full-screen picture.
    property var navigator: null
    signal backRequested()

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    readonly property bool hasState: pageState !== null
    readonly property string trailingLabel: !hasState ? ""
        : pageState.showRestore ? t("Restore", "Восстановить")
        : pageState.showClose ? t("Close", "Закрыть") : ""

    color: SettingsKit.groupedPageBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight
            NavBar41 {
                id: bar
                anchors.fill: parent
                title: page.hasState ? page.pageState.title : ""
                backLabel: page.t("Back", "Назад")
                backAction: () => page.backRequested()
                sideRoom: trailing.visible ? Math.max(56, trailing.width + 8) : 56
            }
            Btn41 {
                id: trailing
                objectName: "supportThreadAction"
                visible: page.trailingLabel !== ""
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                kind: Kit41.Txt
                fit: true
                label: page.trailingLabel
                enabled: !(page.hasState && page.pageState.closing)
                tapAction: () => {
                    if (page.pageState.showRestore)
                        page.pageState.confirmUnarchive();
                    else
                        page.pageState.confirmClose();
                }
            }
        }

        Item {
            id: main
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "supportThreadLoading"
                anchors.centerIn: parent
                visible: page.hasState && page.pageState.loading
                running: visible
            }

            Text {
                objectName: "supportThreadError"
                visible: page.hasState && !page.pageState.loading && page.pageState.errorText !== ""
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                text: page.hasState ? page.pageState.errorText : ""
                color: Theme41.error
                font: Kit41.font(15, 400)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            ListView {
                id: list
                objectName: "supportThreadMessages"
                anchors.fill: parent
                visible: page.hasState && !page.pageState.loading && page.pageState.errorText === ""
                clip: true
                topMargin: 8
                bottomMargin: 8
                model: page.hasState ? page.pageState.messages : []
                delegate: SupportMessageBubble {
                    width: list.width
                    pageState: page.pageState
                }

                function report() {
                    if (page.hasState)
                        page.pageState.reportScroll(contentY - originY + topMargin,
                                                    Math.max(0, contentHeight + topMargin + bottomMargin - height));
                }
                onContentYChanged: report()
                onContentHeightChanged: report()
                onHeightChanged: report()

                NumberAnimation {
                    id: scrollAnimation
                    target: list
                    property: "contentY"
                    easing.type: Easing.OutCubic
                    onFinished: {
                        if (!list.atYEnd)
                            list.positionViewAtEnd();
                        if (page.hasState)
                            page.pageState.scrollFinished();
                    }
                }
            }

            // "Jump to latest messages", floating over the list.
            Rectangle {
                objectName: "supportJumpToLatest"
                visible: list.visible && page.hasState && page.pageState.showJumpToLatest
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 12
                width: 40
                height: 40
                radius: 20
                color: SettingsKit.groupedBackground
                border.color: SettingsKit.separator
                border.width: 1
                Accessible.role: Accessible.Button
                Accessible.name: page.t("Jump to latest messages", "К последним сообщениям")
                Icon41 {
                    anchors.centerIn: parent
                    name: "chev"
                    rotation: 90
                    size: 20
                    color: Theme41.primary
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.pageState.jumpToLatest()
                }
            }
        }

        SupportReplyComposer {
            Layout.fillWidth: true
            visible: page.hasState && !page.pageState.composerHidden
            pageState: page.pageState
        }

        SupportTicketClosedFooter {
            Layout.fillWidth: true
            visible: page.hasState && page.pageState.composerHidden
            pageState: page.pageState
        }
    }

    AppSnackBar {
        id: messageBar
        objectName: "supportThreadMessageBar"
        hostWidth: page.width
        hostHeight: page.height
        bottomMargin: 96
        shown: false
        text: ""
        glyphIcon: "outlined_info"
        glyphColor: Theme41.primary
        Timer {
            id: messageTimer
            interval: 4000
            onTriggered: messageBar.shown = false
        }
    }

    FileDialog {
        id: photoPicker
        title: page.t("Photo", "Фото")
        fileMode: FileDialog.OpenFiles
        nameFilters: [page.t("Images", "Изображения") + " (*.jpg *.jpeg *.png *.webp *.heic *.heif *.gif *.bmp)"]
        onAccepted: page.pageState.addPhotos(selectedFiles)
    }

    // The change is laid out on the next turn of the event loop.
    Timer {
        id: settleTimer
        interval: 0
        onTriggered: {
            if (!page.hasState)
                return;
            list.forceLayout();
            list.report();
            page.pageState.frameSettled();
        }
    }

    Component {
        id: closeSheet
        SupportCloseTicketSheet {}
    }
    Component {
        id: imagePage
        SupportAttachmentImagePage {}
    }

    Connections {
        target: page.pageState
        function onMessage(text) {
            messageBar.text = text;
            messageBar.shown = true;
            messageTimer.restart();
        }
        function onScrollTo(target, durationMs) {
            scrollAnimation.stop();
            if (durationMs <= 0) {
                list.positionViewAtEnd();
                return;
            }
            scrollAnimation.from = list.contentY;
            scrollAnimation.to = list.originY - list.topMargin + target;
            scrollAnimation.duration = durationMs;
            scrollAnimation.start();
        }
        function onAfterFrameWanted() { settleTimer.restart(); }
        function onPhotoPickerRequested() { photoPicker.open(); }
        function onCloseSheetRequested(sheet) {
            const shown = closeSheet.createObject(page, {sheet: sheet});
            shown.closed.connect(() => shown.destroy());
            shown.open();
        }
        function onImageRequested(image, title) {
            if (!page.navigator)
                return;
            const shown = page.navigator.push(imagePage, {image: image, title: title});
            shown.backRequested.connect(() => { if (page.navigator.currentItem === shown) page.navigator.pop(); });
        }
    }
}
