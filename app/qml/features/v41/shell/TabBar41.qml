pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The five bottom tabs: icon and label, the selected one in the accent ink; the support tab's icon
// carries a dot while there is an unread answer.
Rectangle {
    id: bar
    objectName: "tabBar41"

    property Shell41Nav nav: null
    readonly property int current: nav ? nav.tab : Shell41Nav.Home
    property bool supportDot: false
    readonly property var tabs: [
        { tab: Shell41Nav.Home, icon: "home" },
        { tab: Shell41Nav.Subscription, icon: "card" },
        { tab: Shell41Nav.Mode, icon: "mode" },
        { tab: Shell41Nav.Support, icon: "support" },
        { tab: Shell41Nav.Settings, icon: "gear" },
    ]

    implicitHeight: 49 + 1
    color: Theme41.pal.card

    Rectangle {
        objectName: "tabBar41Border"
        width: parent.width
        height: 1
        color: Theme41.pal.line
    }

    Row {
        y: 1
        width: parent.width
        height: 49

        Repeater {
            model: bar.tabs

            Tv41Focus {
                id: tabItem
                required property var modelData
                readonly property bool selected: modelData.tab === bar.current
                readonly property color ink: selected ? Theme41.pal.accentInk : Theme41.pal.text2
                readonly property string label: bar.nav ? bar.nav.tabLabel(modelData.tab, Ui41Host.russian) : ""

                objectName: "tab41:" + modelData.icon
                width: bar.width / bar.tabs.length
                height: 49
                radius: 16
                action: () => { if (bar.nav) bar.nav.select(modelData.tab); }

                Accessible.role: Accessible.PageTab
                Accessible.name: label
                Accessible.selected: selected
                Accessible.onPressAction: press()

                Item {
                    anchors.fill: parent

                    Column {
                        anchors.centerIn: parent
                        spacing: 3

                        Item {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 24
                            height: 24

                            Icon41 {
                                objectName: "tab41Icon"
                                anchors.fill: parent
                                name: tabItem.modelData.icon
                                size: 24
                                strokeWidth: 2.2
                                color: tabItem.ink
                            }
                            Rectangle {
                                objectName: "tab41Dot"
                                visible: tabItem.modelData.tab === Shell41Nav.Support && bar.supportDot
                                x: parent.width + 3 - width
                                y: -2
                                width: 10
                                height: 10
                                radius: 5
                                color: Theme41.pal.danger
                                border.width: 1.5
                                border.color: Theme41.pal.card
                            }
                        }

                        Text {
                            objectName: "tab41Label"
                            width: tabItem.width - 8
                            height: 14
                            text: tabItem.label
                            color: tabItem.ink
                            font: Kit41.font(11, 700)
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            fontSizeMode: Text.HorizontalFit
                            minimumPointSize: Kit41.points(8)
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: tabItem.press()
                    }
                }
            }
        }
    }
}
