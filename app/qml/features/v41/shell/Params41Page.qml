import QtQuick
import Mirvo

// "Settings and core": the settings tab's general, advanced and reset sections.
SettingsTab {
    objectName: "params41Page"
    parametersOnly: true
}
