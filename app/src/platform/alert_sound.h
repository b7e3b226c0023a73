#pragma once

// The desktop's alert sound (a new support reply). It never throws and does nothing where there
// is no display to ring.

#include <functional>

namespace mirvo {

void playAlertSound() noexcept;

// Tests count the sounds instead: the player in force until it is put back (an empty function
// puts the desktop's back). Answers the one it replaced.
std::function<void()> setAlertSoundPlayer(std::function<void()> player);

} // namespace mirvo
