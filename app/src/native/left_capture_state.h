#pragma once

// The capture state a window reads itself before any network helper runs. A capture left behind is
// known by its links alone, and reading them needs no capability, so a start that connects nothing
// starts no helper. Once the helper runs it answers for its own engine instead.

#include "core/json.h"

namespace mirvo {

// In the words of the core's capture-state answer: engine "none" (no engine of this window runs
// while no helper does) with the capture "absent" or "present"; engine and capture "unknown" when
// the links could not be read.
Json leftCaptureState();

} // namespace mirvo
