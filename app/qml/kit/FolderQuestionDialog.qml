import QtQuick
import QtQuick.Dialogs
import QtQuick.Window
import Mirvo

// The folder picker that answers a page state's FolderQuestions: it opens on each question, in
// the user's home folder the first time, and answers it with the folder it shows when the user
// confirms (not a sub-folder merely highlighted in its list), or with nothing. A dialog that
// cannot open (its implementation did not load) answers that too, and the page tells the user
// instead of doing nothing.
FolderDialog {
    id: dialog

    required property FolderQuestions questions
    // The page it belongs to: the dialog opens over that page's window (a page made before it
    // was put in a window would leave the dialog without one, and it would not open).
    required property Item host
    property int requestId: -1

    parentWindow: host.Window.window

    onAccepted: questions.answer(requestId, currentFolder)
    onRejected: questions.answer(requestId, "")

    Connections {
        target: dialog.questions
        function onRequested(id: int, confirmText: string, startFolder: url) {
            dialog.requestId = id;
            dialog.acceptLabel = confirmText;
            // Taken at the first opening; later ones show the folder the user was in.
            dialog.currentFolder = startFolder;
            dialog.open();
            if (!dialog.visible)
                dialog.questions.unavailable(id);
            else
                dialog.questions.dialogShownIn(dialog.parentWindow);
        }
    }
}
