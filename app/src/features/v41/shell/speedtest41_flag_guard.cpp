/*
 * Decides when the pause marker is cleared, from two statics shared by the process. Each hold()
 * needs its own release(), since manualPower() and seenConnected() do nothing while the count is
 * above zero.
 */
#include "features/v41/shell/speedtest41_flag_guard.h"

#include "features/v41/speedtest41_controller/speedtest41_vpn.h"

namespace mirvo {

namespace {

int s_running = 0;
bool s_seen = false;

} // namespace

void Speedtest41FlagGuard::manualPower()
{
    if (s_running > 0)
        return;
    s_seen = true;
    PrefsSpeedtest41PauseFlag::clear();
}

void Speedtest41FlagGuard::seenConnected()
{
    // After the first sighting the marker is not cleared here again until hold() or reset() drops
    // s_seen; manualPower() has no such limit.
    if (s_running > 0 || s_seen)
        return;
    s_seen = true;
    PrefsSpeedtest41PauseFlag::clear();
}

void Speedtest41FlagGuard::hold()
{
    ++s_running;
    s_seen = false;
}

void Speedtest41FlagGuard::release()
{
    if (s_running > 0)
        --s_running;
}

int Speedtest41FlagGuard::runningCount()
{
    return s_running;
}

bool Speedtest41FlagGuard::seen()
{
    return s_seen;
}

void Speedtest41FlagGuard::reset()
{
    s_running = 0;
    s_seen = false;
}

} // namespace mirvo
