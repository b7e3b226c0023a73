#include "native/left_capture_state.h"

#include "host_routes.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace mirvo {

Json leftCaptureState()
{
    using corehelper::CaptureLink;
    const std::optional<std::vector<CaptureLink>> links = corehelper::captureLinks();
    if (!links)
        return {{"v", 1}, {"engine", "unknown"}, {"capture", "unknown"}, {"detail", "the links could not be read"}};
    // The same judgement as the core's: a capture some process still holds is not left behind, and
    // one whose owner the kernel does not say is no answer at all.
    const auto held = [](const CaptureLink &link) { return !link.lock && link.held; };
    const auto ownedLeftover = [](const CaptureLink &link) {
        return !link.lock && link.owner && *link.owner != uid_t(-1);
    };
    const auto left = std::ranges::find_if(*links, ownedLeftover);
    if (std::ranges::any_of(*links, held) || left == links->end())
        return {{"v", 1}, {"engine", "none"}, {"capture", "absent"}, {"detail", ""}};
    const bool othersCapture = *left->owner != getuid() && getuid() != 0;
    return {{"v", 1}, {"engine", "none"}, {"capture", "present"},
        {"detail",
            othersCapture ? "left by another user's program that ended without stopping its core"
                          : "left by a program that ended without stopping its core"},
        {"holder", othersCapture ? "other_user" : "self"}};
}

} // namespace mirvo
