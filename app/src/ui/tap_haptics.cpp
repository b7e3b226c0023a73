/*
 * Answers whether a press landed on a tap target and keeps the time of the last accepted tap. The
 * mode and that time are shared by the whole process; the time is a plain variable without a lock.
 * Callers ask `pathHasTapTarget` first, as `tap` looks only at the mode and the spacing.
 */
#include "ui/tap_haptics.h"

#include "core/iso_time.h"

namespace mirvo {

namespace {

qint64 g_lastAcceptedTapMicros = 0;

bool describesButtonSafely(const TapHitEntry &entry)
{
    try {
        return entry.describesButton();
    } catch (...) {
        return false;
    }
}

} // namespace

void TapHapticsModeValue::setValue(TapHapticsMode value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit changed();
}

TapHapticsModeValue &TapHaptics::mode()
{
    static TapHapticsModeValue value;
    return value;
}

bool TapHaptics::pathHasTapTarget(TapHitPath path, TapHapticsMode mode)
{
    if (mode == TapHapticsMode::off)
        return false;
    for (const TapHitEntry *entry : path) {
        if (!entry || !entry->isRenderElement())
            continue;
        if (mode == TapHapticsMode::buttons ? describesButtonSafely(*entry) : entry->isTapGestureHandler())
            return true;
    }
    return false;
}

bool TapHaptics::tap()
{
    return tapAt(nowEpochMicros());
}

bool TapHaptics::tapAt(qint64 nowMicros)
{
    if (mode().value() == TapHapticsMode::off)
        return false;
    // An ignored tap leaves the time alone, so spacing counts from the last accepted one: after
    // 1,000,000, 1,050,000 is dropped and 1,080,000 accepted.
    if (nowMicros - g_lastAcceptedTapMicros >= kMinTapSpacingMicros)
        g_lastAcceptedTapMicros = nowMicros;
    return false;
}

qint64 TapHaptics::lastAcceptedTapMicros()
{
    return g_lastAcceptedTapMicros;
}

void TapHaptics::resetLastTap()
{
    g_lastAcceptedTapMicros = 0;
}

} // namespace mirvo
