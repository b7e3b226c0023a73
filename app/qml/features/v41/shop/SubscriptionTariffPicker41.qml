pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The tariff catalogue narrowed by category and device count, and one card per tariff of the
// current choice. It keeps only the user's last chips; the owner holds the selection.
Column {
    id: picker

    // A QList<SubscriptionTariff> from the owner's C++, in catalogue order.
    property var tariffs
    property string selectedId
    // Told the tariff id a chip selects, and a tapped card's when there is no preview action.
    property var selectAction: null
    // Told a tapped card's tariff id.
    property var previewAction: null

    function tell(callback, id) {
        if (id !== "" && typeof callback === "function") {
            const run = callback;
            run(id);
        }
    }
    function tapCard(id) { tell(typeof previewAction === "function" ? previewAction : selectAction, id); }

    spacing: 14

    SubscriptionTariffPicker41Model {
        id: rules
        tariffs: picker.tariffs
        selectedId: picker.selectedId
        russian: Ui41Host.russian
    }

    Flow {
        objectName: "tariffCategoryChips"
        visible: rules.categoryChips
        width: picker.width
        spacing: 8
        Repeater {
            model: rules.categories
            ChoiceChip41 {
                required property var modelData
                objectName: "tariffCategoryChip"
                label: modelData.label
                selected: modelData.selected
                chooseAction: picker.enabled ? () => picker.tell(picker.selectAction, rules.chooseCategory(modelData.key)) : null
            }
        }
    }

    Text {
        visible: rules.deviceChips
        width: picker.width
        text: Ui41Host.russian ? "Сколько устройств подключать" : "Devices to connect"
        color: Theme41.pal.text2
        font: Kit41.font(13, 700)
        wrapMode: Text.Wrap
    }
    Flow {
        objectName: "tariffDeviceChips"
        visible: rules.deviceChips
        width: picker.width
        spacing: 8
        Repeater {
            model: rules.devices
            ChoiceChip41 {
                required property var modelData
                objectName: "tariffDeviceChip"
                label: modelData.label
                selected: modelData.selected
                chooseAction: picker.enabled ? () => picker.tell(picker.selectAction, rules.chooseDevices(modelData.count)) : null
            }
        }
    }

    Grid {
        id: grid
        objectName: "tariffCards"
        width: picker.width
        columns: Shop41Rules.tariffColumns(width)
        rowSpacing: 10
        columnSpacing: 10
        Repeater {
            model: rules.cards
            TariffCard41 {
                required property var modelData
                objectName: "tariffCard41"
                width: Shop41Rules.cardWidth(grid.width, grid.columns)
                info: modelData
                tapAction: picker.enabled ? () => picker.tapCard(modelData.id) : null
            }
        }
    }
}
