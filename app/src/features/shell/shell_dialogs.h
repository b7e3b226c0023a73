#pragma once

// The dialogs the shell asks its screens to show: a question or notice with one or two actions,
// and the update prompt. The window attaches them; the shell only awaits the answer.

#include "services/app_update_service.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace mirvo {

class AccountSecondFactor41;

struct ShellDialog {
    QString title;
    QString text; // scrolls when it does not fit
    QString confirmLabel; // the default (or destructive) action
    QString cancelLabel = {}; // empty: a notice with the one action
    bool destructive = false;
};

struct ShellDialogs {
    // True only when the user chose the confirming action (not Cancel, not a dismissal).
    std::function<QCoro::Task<bool>(ShellDialog)> show = {};
    // The "Update available" prompt; `dismissUntilRestart` when the user ticked "Don't show until
    // restart"; "Update" downloads the installer when the entry has one, else `openUpdatePage`.
    // Completes when the prompt has closed.
    std::function<QCoro::Task<void>(
        AppUpdatePlatformEntry entry, std::function<void()> dismissUntilRestart, std::function<void()> openUpdatePage)>
        updatePrompt = {};
    // The second-factor dialog of a sign-in; completes once it has closed.
    std::function<QCoro::Task<void>(AccountSecondFactor41 *dialog)> secondFactor = {};
};

// The confirmations of the settings page's three resets, in the active language.
enum class ShellResetKind { userPreferences, clearCache, fullReset };
ShellDialog resetConfirmationDialog(ShellResetKind kind, bool russian);

} // namespace mirvo
