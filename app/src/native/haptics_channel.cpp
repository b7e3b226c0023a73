/*
 * Plays the desktop's alert sound from a coroutine that awaits nothing.
 */
#include "native/haptics_channel.h"

#include "platform/alert_sound.h"

namespace mirvo {

QCoro::Task<void> HapticsChannel::supportMessagePing()
{
    playAlertSound();
    co_return;
}

} // namespace mirvo
