import QtQuick
import QtQuick.Controls
import Mirvo

// A v4.1 page that scrolls: its content in a column with the page margins, and the model, the
// actions and the navigation it was given.
Flickable {
    id: page

    default property alias content: column.data
    property var model: ({})
    property var actions: null
    property Shell41Nav nav: null
    readonly property bool ru: Ui41Host.russian

    // The English or the Russian text, by the language in force.
    function t(en, ruText) { return ru ? ruText : en; }
    // Calls the named action when the actions have it.
    function call(name, ...args) {
        if (actions && typeof actions[name] === "function")
            actions[name](...args);
    }
    // A tap callback for the named action.
    function act(name, ...args) { return () => call(name, ...args); }
    function open(sub) { if (nav) nav.open(sub); }

    contentHeight: column.implicitHeight + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        x: 16
        width: page.width - 32
        spacing: 0
        // Every block spans the column.
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i)
                children[i].width = Qt.binding(() => column.width);
        }
    }
}
