#pragma once

// Saving a file the program made (a support archive, an exported log, speed-test results) into
// a folder the user picks.

#include "core/errors.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo {

// The folder picker could not be shown (its dialog failed to load); the user is told so with
// folderPickerUnavailableText.
class FolderPickerUnavailable : public StateError {
public:
    FolderPickerUnavailable();
};

// What the user reads when the folder picker could not be shown.
QString folderPickerUnavailableText(bool russian);

// Shows the system folder picker with the given confirm-button text; nothing when the user
// cancelled, FolderPickerUnavailable when it could not be shown. The screen layer supplies it
// (the picker is a dialog of the UI toolkit).
using DirectoryPicker = std::function<QCoro::Task<std::optional<QString>>(QString confirmButtonText)>;

// Copies `file` into the picked folder under its own name, replacing a file of that name, and
// answers the copy's path (native separators); nothing when the user picked no folder. Failures
// raise StateError (FolderPickerUnavailable among them).
QCoro::Task<std::optional<QString>> copyFileToPickedDirectory(
    QString file, QString confirmButtonText, DirectoryPicker picker);

// copyFileToPickedDirectory for a file the program made only to be saved (an archive, an export
// in its private temporary folder): `file` is deleted once the question ends, whether it was
// saved, cancelled or failed (a page that goes ends its questions as cancelled), unless the
// folder picked is its own.
QCoro::Task<std::optional<QString>> saveMadeFileToPickedDirectory(
    QString file, QString confirmButtonText, DirectoryPicker picker);

} // namespace mirvo
