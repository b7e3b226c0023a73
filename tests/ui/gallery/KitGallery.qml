import QtQuick
import Mirvo

// Every element of the visual kit inside the real window frame, for the screen tests.
Item {
    id: gallery
    property bool alwaysOnTop: false
    property bool showPageTitleRow: false
    property string marqueeText: "Amsterdam · Frankfurt · Helsinki · Warsaw · Stockholm · Vilnius · Riga · Tallinn"
    readonly property alias chrome: chrome

    DesktopWindowChrome {
        id: chrome
        objectName: "chrome"
        anchors.fill: parent
        statusText: "CONNECTED"
        statusColor: Theme41.pal.good
        pageTitle: "Kit gallery"
        alwaysOnTop: gallery.alwaysOnTop
        showPageTitleRow: gallery.showPageTitleRow
        onAlwaysOnTopChangeRequested: value => gallery.alwaysOnTop = value
        homePage: Component {
            Desktop41Column {
                objectName: "column"

                Column {
                    objectName: "columnContent"
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14

                    Text {
                        text: "Kit 4.1"
                        color: Theme41.pal.text
                        font: Theme41.display(Qt.font({ pixelSize: 30 }))
                    }

                    Flow {
                        objectName: "icons"
                        width: parent.width
                        spacing: 6
                        Repeater {
                            model: Theme41.iconNames
                            Rectangle {
                                required property string modelData
                                width: 30
                                height: 30
                                radius: 8
                                color: Theme41.pal.fill
                                Icon41 {
                                    anchors.centerIn: parent
                                    name: parent.modelData
                                    color: Theme41.pal.accentInk
                                    size: 20
                                    strokeWidth: 2.2
                                }
                            }
                        }
                    }

                    Row {
                        objectName: "flags"
                        spacing: 8
                        Repeater {
                            model: ["de", "nl", "FR", "usa", "uk", "jp", "ru", "fi", "EU", "se"]
                            CountryFlagDisplay {
                                required property string modelData
                                isoCode: modelData
                                size: 28
                            }
                        }
                        CountryFlagDisplay {
                            objectName: "emojiFlag"
                            isoCode: "QQ"
                            emoji: Flags41.emojiFromIsoCode("ch")
                            size: 28
                        }
                        CountryFlagDisplay {
                            objectName: "emptyFlag"
                            size: 28
                        }
                    }

                    Rectangle {
                        width: parent.width
                        height: 44
                        radius: 12
                        color: Theme41.pal.card
                        LoopingMarqueeText {
                            objectName: "marquee"
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            text: gallery.marqueeText
                            color: Theme41.pal.text
                            font.family: Theme41.textFamily
                            font.pixelSize: 15
                            font.weight: Font.ExtraBold
                        }
                    }

                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Nunito text · Русский текст · 0123456789"
                        color: Theme41.pal.text2
                        font.family: Theme41.textFamily
                        font.pixelSize: 15
                        font.weight: Font.Bold
                    }

                    Row {
                        spacing: 8
                        Repeater {
                            model: ["bg", "card", "text", "text2", "accent", "accentInk", "accentSoft", "fill", "line",
                                "warn", "warnLine", "danger", "faint", "onAccent", "good"]
                            Rectangle {
                                required property string modelData
                                width: 20
                                height: 20
                                radius: 10
                                border.color: Theme41.pal.line
                                color: Theme41.pal[modelData]
                            }
                        }
                    }
                }
            }
        }
    }

    AppUserBannerHost {}
}
