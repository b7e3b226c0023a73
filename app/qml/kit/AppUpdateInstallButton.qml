import QtQuick
import QtQuick.Controls
import Mirvo

// "Install update": hands the downloaded installer to the runner, which ends the program. While
// it is being handed over the button is disabled and spins.
Btn41 {
    id: button
    objectName: "appUpdateInstallButton"

    property bool fullWidth: false

    kind: Kit41.Pri
    label: AppUpdate41.installLabel
    icon: ""
    minHeight: 44
    expand: button.fullWidth
    implicitWidth: Math.max(128, Math.ceil(button.spinnerRoom + labelWidth.advanceWidth) + 28)
    tapAction: AppUpdate41.installing ? null : () => AppUpdate41.install()

    readonly property real spinnerRoom: AppUpdate41.installing ? 26 : 0

    TextMetrics {
        id: labelWidth
        font: Kit41.font(15, 800)
        text: button.label
    }
    BusyIndicator {
        objectName: "appUpdateInstallSpinner"
        visible: AppUpdate41.installing
        running: visible
        width: 18
        height: 18
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
    }
}
