/*
 * Decides what a server row shows during a ping or a switch, and remembers the outcome of the
 * latest switch. The raw texts held by ServerRowSwitchFeedback41 feed serverRowPhase41; the phase
 * feeds serverRowVisual41, whose second-line kind then selects text, colour and spinner label.
 * Those functions are stateless, so a redraw needs just current inputs. The feedback object pairs
 * each begin with an end through a token, and a timer ends the failure line.
 */
#include "features/v41/server_row_status41.h"

#include "features/shell/shell_timer.h"
#include "l10n/app_l10n.h"

#include <utility>

namespace mirvo {

namespace {

QString rowText(const AppL10n &l10n, const char *english, const char *russian)
{
    return l10n.isRussian() ? QString::fromUtf8(russian) : QString::fromUtf8(english);
}

} // namespace

// The order is the priority: a row being switched to shows that even while it is pinged, and a
// recent failure hides a running ping.
ServerRowPhase41 serverRowPhase41(bool singlePingBusy, const QString &rowRaw, const std::optional<QString> &failedRaw,
    const std::optional<QString> &switchingRaw)
{
    if (switchingRaw && *switchingRaw == rowRaw)
        return ServerRowPhase41::switching;
    if (failedRaw && *failedRaw == rowRaw)
        return ServerRowPhase41::switchFailed;
    if (singlePingBusy)
        return ServerRowPhase41::pinging;
    return ServerRowPhase41::idle;
}

ServerRowVisual41 serverRowVisual41(bool autoList, bool marked, bool switchInProgress, ServerRowPhase41 phase, bool connected)
{
    ServerRowVisual41 visual;
    visual.busy = phase == ServerRowPhase41::pinging || phase == ServerRowPhase41::switching;
    visual.switching = phase == ServerRowPhase41::switching;
    // The frame of a busy row does not depend on the list, but a marked idle row gets it just in
    // the auto list.
    visual.highlighted = visual.busy || (autoList && marked);
    visual.current = autoList && marked && connected;
    visual.dimmed = autoList && switchInProgress && phase != ServerRowPhase41::switching;
    switch (phase) {
    case ServerRowPhase41::switchFailed:
        visual.subLine = ServerRowSubLine41::switchFailed;
        break;
    case ServerRowPhase41::switching:
        visual.subLine = ServerRowSubLine41::switching;
        break;
    case ServerRowPhase41::pinging:
        visual.subLine = ServerRowSubLine41::pinging;
        break;
    case ServerRowPhase41::idle:
        // The current line appears in the idle phase alone, so a ping or a failure replaces it
        // although visual.current stays true.
        visual.subLine = visual.current ? ServerRowSubLine41::current : ServerRowSubLine41::address;
        break;
    }
    return visual;
}

std::optional<QString> serverRowSubLineText41(
    const AppL10n &l10n, ServerRowSubLine41 subLine, const std::optional<QString> &address)
{
    switch (subLine) {
    case ServerRowSubLine41::address:
        return address;
    case ServerRowSubLine41::current: {
        const QString current = rowText(l10n, "current", "текущий");
        // With no address the word stands alone, which avoids a line that opens with the
        // separator.
        if (!address || address->isEmpty())
            return current;
        return *address + QStringLiteral(" · ") + current;
    }
    case ServerRowSubLine41::pinging:
        return rowText(l10n, "Pinging…", "Пингуем…");
    case ServerRowSubLine41::switching:
        return rowText(l10n, "Switching…", "Переключаем…");
    case ServerRowSubLine41::switchFailed:
        return rowText(l10n, "Failed, staying on the previous one", "Не удалось, остались на прежнем");
    }
    return address;
}

QRgb serverRowSubLineColor41(const Pal41 &pal, ServerRowSubLine41 subLine, QRgb defaultColor)
{
    switch (subLine) {
    case ServerRowSubLine41::pinging:
    case ServerRowSubLine41::switching:
        return pal.accentInk;
    case ServerRowSubLine41::switchFailed:
        return pal.danger;
    default:
        return defaultColor;
    }
}

std::optional<QString> serverRowSpinnerLabel41(const AppL10n &l10n, ServerRowSubLine41 subLine)
{
    if (subLine == ServerRowSubLine41::pinging)
        return rowText(l10n, "Pinging…", "Пингуем…");
    if (subLine == ServerRowSubLine41::switching)
        return rowText(l10n, "Switching…", "Переключаем…");
    return std::nullopt;
}

bool serverRowSinglePing41(
    bool rowHasResult, const QString &rowKey, const QSet<QString> *sweepKeys, bool sweepRunsForSubscription)
{
    // A sweep of two or more keys does not count, even if it contains this row, and a result that
    // has arrived ends the single ping.
    return sweepRunsForSubscription && sweepKeys && sweepKeys->size() == 1 && sweepKeys->contains(rowKey)
        && !rowHasResult;
}

ServerRowSwitchFeedback41::ServerRowSwitchFeedback41(std::function<void()> onChanged)
    : m_onChanged(std::move(onChanged)), m_timer(std::make_unique<ShellTimer>())
{
}

// Defined here because the header only forward-declares ShellTimer, and unique_ptr needs the
// complete type to delete it.
ServerRowSwitchFeedback41::~ServerRowSwitchFeedback41() = default;

int ServerRowSwitchFeedback41::begin(const QString &raw)
{
    // A hold still running from an earlier failure would otherwise fire during the new switch and
    // report a change that no longer matters.
    m_timer->cancel();
    m_failedRaw.reset();
    m_switchingRaw = raw;
    return ++m_generation;
}

void ServerRowSwitchFeedback41::end(int token, bool failed)
{
    // After begin gives 1 and a second begin gives 2, end(1) stops here and leaves the second
    // switch showing.
    if (token != m_generation)
        return;
    // Taking the value out makes a repeated end with the same token harmless: it finds no row and
    // returns before the hold restarts.
    const std::optional<QString> switching = std::exchange(m_switchingRaw, std::nullopt);
    if (!failed || !switching)
        return;
    m_failedRaw = switching;
    // m_onChanged runs from this callback alone; begin, end and reset do not call it, so their
    // caller has to redraw.
    m_timer->start(m_hold, [this] {
        m_timer->cancel();
        m_failedRaw.reset();
        if (m_onChanged)
            m_onChanged();
    });
}

void ServerRowSwitchFeedback41::reset()
{
    // The new generation makes the token of a switch still under way stale, so its late failure
    // cannot bring the line back.
    ++m_generation;
    m_timer->cancel();
    m_switchingRaw.reset();
    m_failedRaw.reset();
}

} // namespace mirvo
