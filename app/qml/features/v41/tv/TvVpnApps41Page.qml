pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// Which applications the tunnel leaves out, or the only ones it carries, in the TV layout.
// Everything shown comes from the properties; the owner sets them again after each callback.
Tv41Dashboard {
    id: page
    objectName: "tv41-vpn-apps"

    property var apps: [] // [{ id, name }]
    property var selectedIds: []
    property int filterMode: TvVpnApps41State.ExcludeSelectedFromVpn
    property int listLimit: 48
    property bool showSystemApps: false
    property bool loading: false
    property string loadError: ""
    // Callbacks; each may answer a promise, and until it settles the page takes no other.
    property var persistModeAction: null // (mode)
    property var setAppCheckedAction: null // (id, checked)
    property var showSystemAppsAction: null // (show)
    property var refreshAction: null
    property var backAction: null

    readonly property TvVpnApps41State pageState: TvVpnApps41State {}
    readonly property bool busy: pageState.busy
    readonly property bool excludeMode: filterMode !== TvVpnApps41State.VpnOnlyForSelected

    function _apply(callback, ...args) {
        return pageState.apply(() => callback(...args));
    }
    // A control's action running `callback` through the guard, or none without a callback.
    function _action(callback, ...bound) {
        return typeof callback === "function" ? (...more) => page._apply(callback, ...bound, ...more) : null;
    }

    LargeTitle41 { text: page.pageState.title }

    Item {
        implicitHeight: backButton.height
        Btn41 {
            id: backButton
            objectName: "tvAppsBack"
            kind: Kit41.Txt
            icon: "back"
            minHeight: 44
            height: implicitHeight
            label: page.pageState.back
            tapAction: page._action(page.backAction)
        }
    }

    Item { implicitHeight: 8 }

    Tv41Split {
        first: Column {
            RadioCard41 {
                objectName: "tvAppsDisableFor"
                width: parent.width
                title: page.pageState.disableFor
                text: page.pageState.disableForText
                selected: page.excludeMode
                autofocus: page.excludeMode
                tapAction: page._action(page.persistModeAction, TvVpnApps41State.ExcludeSelectedFromVpn)
            }
            RadioCard41 {
                objectName: "tvAppsEnableFor"
                width: parent.width
                title: page.pageState.enableFor
                text: page.pageState.enableForText
                selected: !page.excludeMode
                autofocus: !page.excludeMode
                tapAction: page._action(page.persistModeAction, TvVpnApps41State.VpnOnlyForSelected)
            }
            Caption41 {
                objectName: "tvAppsCaption"
                width: parent.width
                text: page.pageState.caption(page.filterMode)
            }
            Item { width: 1; height: 12 }
            Tv41DashboardTile {
                width: parent.width
                Row41 {
                    objectName: "tvAppsShowSystem"
                    title: page.pageState.showSystemApps
                    switchValue: page.showSystemApps
                    switchAction: page._action(page.showSystemAppsAction)
                }
            }
        }

        second: Column {
            Section41 { label: page.pageState.installedApps }
            Text {
                objectName: "tvAppsLoading"
                visible: page.loading
                width: parent.width
                leftPadding: 4
                text: page.pageState.loading
                color: Theme41.pal.text2
                font: Kit41.font(14, 700)
            }
            Caption41 {
                objectName: "tvAppsLoadError"
                visible: !page.loading && page.loadError !== ""
                width: parent.width
                text: page.pageState.loadError(page.loadError)
            }
            Caption41 {
                objectName: "tvAppsEmpty"
                visible: !page.loading && page.loadError === "" && page.apps.length === 0
                width: parent.width
                text: page.pageState.noApps
            }
            Tv41DashboardTile {
                visible: !page.loading && page.apps.length > 0
                width: parent.width
                Column {
                    Repeater {
                        model: page.apps
                        Row41 {
                            required property var modelData
                            readonly property bool checked: page.selectedIds.indexOf(modelData.id) >= 0
                            objectName: "tvAppsRow:" + modelData.id
                            width: parent.width
                            title: modelData.name
                            switchValue: checked
                            // Past the limit only unchecking is offered.
                            switchAction: checked || page.selectedIds.length < page.listLimit
                                          ? page._action(page.setAppCheckedAction, modelData.id) : null
                        }
                    }
                }
            }
            Item { width: 1; height: 12 }
            Tv41DashboardTile {
                width: parent.width
                Row41 {
                    objectName: "tvAppsRefresh"
                    icon: "refresh"
                    title: page.loadError !== "" ? page.pageState.retry : page.pageState.refresh
                    tapAction: page.loading ? null : page._action(page.refreshAction)
                }
            }
        }
    }
}
