import QtQuick

// Shows one instance of a caller's component, made in the caller's own context (a Loader would
// make it in the kit's, which a file that binds its components to their context refuses).
Item {
    id: slot

    property Component component: null
    property Item instance: null

    implicitWidth: instance ? instance.implicitWidth : 0
    implicitHeight: instance ? instance.implicitHeight : 0
    visible: instance !== null

    onComponentChanged: rebuild()
    Component.onCompleted: rebuild()
    Component.onDestruction: if (instance) instance.destroy()

    function rebuild() {
        if (instance)
            instance.destroy();
        instance = component ? component.createObject(slot) : null;
        if (instance)
            instance.anchors.centerIn = slot;
    }
}
