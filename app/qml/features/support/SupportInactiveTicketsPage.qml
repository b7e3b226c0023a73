pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Archive & closed": the spinner, the error with "Retry", the empty text, or one inset section
// of rows (subject, status, chevron) that open the ticket read-only.
Rectangle {
    id: page
    objectName: "supportInactiveTicketsPage"

    property SupportInactiveTicketsPageState pageState: null
    signal backRequested()

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    readonly property bool loading: pageState === null || pageState.loading
    readonly property bool failed: !loading && pageState.errorText !== ""
    readonly property var rows: pageState !== null ? pageState.rows : []

    color: SettingsKit.groupedPageBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Archive & closed", "Архив и закрытые")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.backRequested()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "supportInactiveLoading"
                anchors.centerIn: parent
                visible: page.loading
                running: visible
            }
            Column {
                objectName: "supportInactiveError"
                visible: page.failed
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 16
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.failed ? page.pageState.errorText : ""
                    color: Theme41.error
                    font: Kit41.font(15, 400)
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Btn41 {
                    objectName: "supportInactiveRetry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: Kit41.Pri
                    label: page.t("Retry", "Повторить")
                    tapAction: () => page.pageState.retry()
                }
            }
            Text {
                objectName: "supportInactiveEmpty"
                visible: !page.loading && !page.failed && page.rows.length === 0
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                text: page.t("No archived or closed tickets.", "Архивных и закрытых обращений нет.")
                color: SettingsKit.secondaryLabel
                font: Kit41.font(15, 400)
                wrapMode: Text.Wrap
            }
            Flickable {
                anchors.fill: parent
                visible: !page.loading && !page.failed && page.rows.length > 0
                contentHeight: section.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                SettingsGroupedSection {
                    id: section
                    y: 16
                    width: parent.width
                    startMargin: 16
                    endMargin: 16

                    Repeater {
                        model: page.rows
                        delegate: TvListTile {
                            required property var modelData
                            objectName: "supportInactiveRow:" + modelData.id
                            title: modelData.subject
                            titleMaximumLineCount: 2
                            titleColor: SettingsKit.label
                            subtitle: modelData.statusLabel
                            subtitleColor: SettingsKit.secondaryLabel
                            leadingSize: 0
                            tapAction: () => page.pageState.open(modelData.id)
                            trailing: Component {
                                Icon41 {
                                    name: "chev"
                                    size: 16
                                    color: SettingsKit.tertiaryLabel
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
