/*
 * Decides whether a poll that found a new reply gives the ping. The list's poll is silent while
 * the shared count of open thread pages is above zero; both paths then pass the same preference
 * check. Every opened page must report its closing, or the list stays silent.
 */
#include "features/support/support_message_effect.h"

#include "data/app_preferences.h"
#include "native/haptics_channel.h"

#include <algorithm>

namespace mirvo {

int SupportMessageEffect::openThreadPages = 0;

void SupportMessageEffect::threadPageOpened()
{
    ++openThreadPages;
}

void SupportMessageEffect::threadPageClosed()
{
    // A negative count would break the next opening: -1 plus 1 is 0, and the list would ring
    // beside an open thread.
    openThreadPages = std::max(0, openThreadPages - 1);
}

AppPreferences &SupportMessageEffect::_prefs()
{
    static AppPreferences prefs;
    return prefs;
}

QCoro::Task<void> SupportMessageEffect::playFromListPoll()
{
    if (openThreadPages < 1)
        co_await _playIfEnabled();
}

QCoro::Task<void> SupportMessageEffect::playFromThreadPoll()
{
    co_await _playIfEnabled();
}

QCoro::Task<void> SupportMessageEffect::_playIfEnabled()
{
    const bool enabled = co_await _prefs().getSupportMessageEffect();
    if (enabled)
        co_await HapticsChannel::supportMessagePing();
}

} // namespace mirvo
