#pragma once

// When the shell may ask the user about an update: the start-up and periodic prompt only in the
// foreground, one at a time, never after "don't show until restart", and each build at most
// once per run; the user's own check only when neither it nor a prompt already runs.

#include <optional>

namespace mirvo {

struct UpdatePromptGate {
    bool mounted = false;
    bool foreground = false;
    bool promptBusy = false;
    bool dismissed = false;
};

// Before the network check of the start-up and periodic prompt.
bool updatePromptMayCheck(const UpdatePromptGate &gate);

// After the check found `entryBuild` (none: nothing newer); `promptBusy` is the prompt's own
// flag by now and is not looked at.
bool updatePromptMayShow(const UpdatePromptGate &gate, std::optional<int> entryBuild, std::optional<int> lastPromptedBuild);

bool manualUpdateCheckMayStart(bool mounted, bool manualCheckRunning, bool promptBusy);

} // namespace mirvo
