/*
 * Plain yes-or-no checks over flags the caller hands in; nothing is remembered here, so the caller
 * keeps the flags and the last prompted build up to date.
 */
#include "features/shell/shell_update_prompt_gate.h"

namespace mirvo {

bool updatePromptMayCheck(const UpdatePromptGate &gate)
{
    return gate.mounted && gate.foreground && !gate.promptBusy && !gate.dismissed;
}

bool updatePromptMayShow(const UpdatePromptGate &gate, std::optional<int> entryBuild, std::optional<int> lastPromptedBuild)
{
    if (!gate.mounted || !entryBuild || !gate.foreground || gate.dismissed)
        return false;
    // With build 41 prompted last, 41 is refused and 42 may be shown.
    return !lastPromptedBuild || *lastPromptedBuild < *entryBuild;
}

bool manualUpdateCheckMayStart(bool mounted, bool manualCheckRunning, bool promptBusy)
{
    return mounted && !manualCheckRunning && !promptBusy;
}

} // namespace mirvo
