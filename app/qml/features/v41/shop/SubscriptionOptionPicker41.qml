pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The options that can be bought, grouped by kind. A card shows no price: choosing it asks for
// the quote that prices it.
Column {
    id: picker

    // A QList<SubscriptionOptionProduct> from the owner's C++.
    property var products
    // Told the chosen product.
    property var selectAction: null

    function choose(index) {
        if (typeof selectAction === "function") {
            const run = selectAction;
            run(rules.product(index));
        }
    }

    spacing: 16

    SubscriptionOptionPicker41Model {
        id: rules
        products: picker.products
        russian: Ui41Host.russian
    }

    Repeater {
        model: rules.groups
        Column {
            id: group
            required property var modelData
            width: picker.width
            spacing: 10

            Row {
                spacing: 8
                Icon41 { name: group.modelData.icon; size: 18; strokeWidth: 2.4; color: Theme41.pal.accent; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: group.modelData.title
                    color: Theme41.pal.text
                    font: Kit41.font(16, 800)
                    Accessible.role: Accessible.Heading
                }
            }
            Grid {
                id: grid
                width: group.width
                columns: Shop41Rules.optionColumns(width)
                rowSpacing: 10
                columnSpacing: 10
                Repeater {
                    model: group.modelData.products
                    Tv41Focus {
                        id: optionCard
                        required property var modelData
                        objectName: "optionCard41"
                        width: Shop41Rules.cardWidth(grid.width, grid.columns)
                        radius: 12
                        ringGap: 3
                        action: picker.enabled ? () => picker.choose(optionCard.modelData.index) : null
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name
                        Accessible.onPressAction: optionCard.press()

                        Rectangle {
                            width: optionCard.width
                            implicitWidth: 150
                            implicitHeight: cardText.implicitHeight + 24
                            radius: 12
                            color: Theme41.pal.card
                            border.width: 1
                            border.color: Theme41.pal.line
                            Column {
                                id: cardText
                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 4
                                Text {
                                    width: parent.width
                                    text: optionCard.modelData.name
                                    color: Theme41.pal.text
                                    font: Kit41.font(15, 800)
                                    wrapMode: Text.Wrap
                                }
                                Text {
                                    width: parent.width
                                    text: Ui41Host.russian ? "Рассчитать стоимость" : "Calculate price"
                                    color: Theme41.pal.accent
                                    font: Kit41.font(13, 700)
                                    wrapMode: Text.Wrap
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: optionCard.interactive
                                cursorShape: Qt.PointingHandCursor
                                onClicked: optionCard.press()
                            }
                        }
                    }
                }
            }
        }
    }
}
