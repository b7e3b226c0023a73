#pragma once

// What a server row shows while it is pinged alone, while the core is being switched to it and
// for a moment after such a switch failed: its phase, its look, its second line and the spinner's
// label. `ServerRowSwitchFeedback41` remembers the one row being switched to or that just failed.

#include "ui/pal41.h"

#include <QRgb>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace mirvo {

class AppL10n;
class ShellTimer;

enum class ServerRowPhase41 { idle, pinging, switching, switchFailed };
enum class ServerRowSubLine41 { address, current, pinging, switching, switchFailed };

struct ServerRowVisual41 {
    bool highlighted = false; // the accent frame
    bool busy = false; // pinging or switching
    bool switching = false; // the sweep bar
    bool dimmed = false; // another row of the auto list is being switched to
    bool current = false; // the auto node in use while connected
    ServerRowSubLine41 subLine = ServerRowSubLine41::address;

    bool operator==(const ServerRowVisual41 &) const = default;
};

// The links of the switch feedback are passed only for rows of the auto list.
ServerRowPhase41 serverRowPhase41(bool singlePingBusy, const QString &rowRaw, const std::optional<QString> &failedRaw,
    const std::optional<QString> &switchingRaw);
ServerRowVisual41 serverRowVisual41(bool autoList, bool marked, bool switchInProgress, ServerRowPhase41 phase, bool connected);
// None when the row has no second line.
std::optional<QString> serverRowSubLineText41(
    const AppL10n &l10n, ServerRowSubLine41 subLine, const std::optional<QString> &address);
QRgb serverRowSubLineColor41(const Pal41 &pal, ServerRowSubLine41 subLine, QRgb defaultColor);
std::optional<QString> serverRowSpinnerLabel41(const AppL10n &l10n, ServerRowSubLine41 subLine);
// True only while a one-row sweep of the row's subscription waits for this row's result.
bool serverRowSinglePing41(
    bool rowHasResult, const QString &rowKey, const QSet<QString> *sweepKeys, bool sweepRunsForSubscription);

class ServerRowSwitchFeedback41 {
public:
    static constexpr std::chrono::seconds kHold {3};

    // `onChanged` runs when the failure line ends by itself, so the owner redraws.
    explicit ServerRowSwitchFeedback41(std::function<void()> onChanged = {});
    ~ServerRowSwitchFeedback41();
    ServerRowSwitchFeedback41(const ServerRowSwitchFeedback41 &) = delete;
    ServerRowSwitchFeedback41 &operator=(const ServerRowSwitchFeedback41 &) = delete;

    // Answers the token `end` must bring back.
    int begin(const QString &raw);
    // A token from before a newer `begin` or a `reset` changes nothing.
    void end(int token, bool failed);
    void reset();

    void setOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }
    const std::optional<QString> &switchingRaw() const { return m_switchingRaw; }
    const std::optional<QString> &failedRaw() const { return m_failedRaw; }
    int generation() const { return m_generation; }
    void setHoldForTest(std::chrono::milliseconds hold) { m_hold = hold; }

private:
    std::function<void()> m_onChanged;
    std::chrono::milliseconds m_hold = kHold;
    std::optional<QString> m_switchingRaw;
    std::optional<QString> m_failedRaw;
    std::unique_ptr<ShellTimer> m_timer;
    int m_generation = 0;
};

} // namespace mirvo
