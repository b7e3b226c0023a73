#pragma once

// The short sound and touch cues the program gives. The desktop has no vibration, so the one cue
// left is the support reply's alert sound.

#include <QCoroTask>

namespace mirvo {

class HapticsChannel {
public:
    // The desktop's alert sound; a failure is swallowed. Completes once the sound was asked for.
    static QCoro::Task<void> supportMessagePing();
};

} // namespace mirvo
