#pragma once

// Whether a new support reply rings: the list rings for the rise of the account's unread count
// unless a ticket's thread is open, which rings for its own replies instead; neither rings when
// the user turned the effect off (setting "support_message_effect_v1", on by default).

#include <QCoroTask>

namespace mirvo {

class AppPreferences;

class SupportMessageEffect {
public:
    SupportMessageEffect() = delete;

    // Thread pages open now: each adds one while it exists.
    static int openThreadPages;
    static void threadPageOpened();
    static void threadPageClosed(); // never below 0

    static QCoro::Task<void> playFromListPoll();
    static QCoro::Task<void> playFromThreadPoll();

private:
    static QCoro::Task<void> _playIfEnabled();
    static AppPreferences &_prefs();
};

} // namespace mirvo
