#pragma once

// The timer the controller's fields hold: the system clock's timer (core/clock.h), by the name
// the shell's fields and their forward declarations use.

#include "core/clock.h"

namespace mirvo {

class ShellTimer final : public QtClockTimer {
public:
    using QtClockTimer::QtClockTimer;
};

} // namespace mirvo
