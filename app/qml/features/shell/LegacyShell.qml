pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Mirvo

// The earlier screens, shown while the v4.1 screens are turned off: a page area over a navigation
// bar of Home, Settings, Profile and, while signed in, Support; a long press on Settings opens the
// hidden Developer tab. Every page stays built while hidden, so each keeps its place and input.
Item {
    id: shell
    objectName: "legacyShell"

    property LegacyShellState legacy: null
    // The window's navigator, where the support pages open theirs.
    property var navigator: null

    readonly property int tab: legacy ? legacy.tabIndex : 0
    readonly property bool signedIn: legacy !== null && legacy.signedIn
    readonly property var destinations: {
        const list = [
            { index: 0, icon: "home", en: "Home", ru: "Главная" },
            { index: 1, icon: "gear", en: "Settings", ru: "Настройки" },
            { index: 2, icon: "user", en: "Profile", ru: "Профиль" },
        ];
        if (signedIn)
            list.push({ index: 3, icon: "support", en: "Support", ru: "Поддержка" });
        return list;
    }

    LegacyHomeState {
        id: homeState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Every page in index order, Developer last; each stays built while another shows.
        StackLayout {
            objectName: "legacyPages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: shell.legacy !== null && shell.tab === shell.legacy.developerIndex ? 4 : shell.tab

            LegacyHomeTab {
                enabled: shell.tab === 0
                home: homeState
            }
            SettingsTab {
                enabled: shell.tab === 1
            }
            ProfileTab {
                enabled: shell.tab === 2
                legacy: shell.legacy
            }
            // Signed out the Support page holds nothing and is never shown: Developer is at 3.
            SupportTab {
                enabled: shell.signedIn && shell.tab === 3
                tabState: shell.signedIn ? Ui41Host.support : null
                navigator: shell.navigator
            }
            DeveloperTab {
                enabled: shell.legacy !== null && shell.tab === shell.legacy.developerIndex
            }
        }

        Rectangle {
            objectName: "legacyNavBar"
            Layout.fillWidth: true
            implicitHeight: 56 + 1
            color: Theme41.pal.card

            Rectangle {
                width: parent.width
                height: 1
                color: Theme41.pal.line
            }

            Row {
                y: 1
                width: parent.width
                height: 56

                Repeater {
                    model: shell.destinations

                    Tv41Focus {
                        id: destination
                        required property var modelData
                        readonly property bool selected: shell.legacy !== null && shell.legacy.navIndex === modelData.index
                        readonly property color ink: selected ? Theme41.pal.accentInk : Theme41.pal.text2
                        readonly property string label: Ui41Host.russian ? modelData.ru : modelData.en

                        objectName: "legacyNav:" + modelData.en
                        width: shell.width / shell.destinations.length
                        height: 56
                        radius: 16
                        action: () => { if (shell.legacy) shell.legacy.selectTab(destination.modelData.index); }

                        Accessible.role: Accessible.PageTab
                        Accessible.name: label
                        Accessible.selected: selected
                        Accessible.onPressAction: press()

                        Column {
                            anchors.centerIn: parent
                            spacing: 3

                            Item {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 24
                                height: 24
                                Icon41 {
                                    anchors.fill: parent
                                    name: destination.modelData.icon
                                    size: 24
                                    strokeWidth: destination.selected ? 2.6 : 2.0
                                    color: destination.ink
                                }
                                Rectangle {
                                    objectName: "legacySupportDot"
                                    visible: destination.modelData.index === 3 && shell.legacy !== null && shell.legacy.supportUnread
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
                                width: destination.width - 8
                                text: destination.label
                                color: destination.ink
                                font: Kit41.font(11, 700)
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                            }
                        }

                        // Settings hides the Developer tab behind a long press.
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: destination.press()
                            onPressAndHold: {
                                if (destination.modelData.index === 1 && shell.legacy)
                                    shell.legacy.openDeveloper();
                            }
                        }
                    }
                }
            }
        }
    }

    // Smart connect covers every tab and the bar while it searches.
    SmartConnectOverlay {
        anchors.fill: parent
        home: homeState
    }
}
