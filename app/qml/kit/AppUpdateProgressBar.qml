import QtQuick
import QtQuick.Controls
import Mirvo

// The update's download progress, in the style's bar.
ProgressBar {
    objectName: "appUpdateBarProgress"
    indeterminate: !AppUpdate41.determinate
    value: AppUpdate41.progress
}
