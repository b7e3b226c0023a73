#pragma once

// The "Update available" prompt: what it asks (title, version line, notes, the "Don't show
// until restart" toggle, "Close" and "Update") and what its answer does.

#include "domain/app_update_manifest.h"

#include <QVariantMap>

namespace mirvo {

// The question for the shell's dialog layer, in the given language: {title, text, actions,
// defaultAction, remember}.
QVariantMap appUpdatePromptQuestion(const AppUpdatePlatformEntry &entry, bool russian);

struct AppUpdatePromptChoice {
    bool dismissUntilRestart = false;
    bool download = false; // the download dialog
    bool openPage = false; // the update page in the browser
    bool operator==(const AppUpdatePromptChoice &) const = default;
};

// `action` as the dialog layer answers it: 1 "Update", 0 "Close", -1 closed otherwise.
AppUpdatePromptChoice appUpdatePromptChoice(int action, bool toggleOn, bool inAppDownload);

} // namespace mirvo
