#pragma once

// The core's TUN adapter "MirvoVPN": whether one is left from an earlier run, whether the one the
// core made is really up with its 198.18.x address (the "data plane"), and which address it has.
// The core makes the adapter itself; this code only looks at it and has the core clear leftovers.
//
// Sources: netlink lists the links and their IPv4 addresses; the core library's stop (in the
// network helper, the only process with the rights to change links) releases what an earlier run
// of the core left (interface, rules, tables). An adapter is ours when it is a capture's interface
// made for this user, as judgeCapture() says (base/capture_links.h), whatever its name: the
// capture lock, another user's capture and a "MirvoVPN" some other software made are not.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

namespace mirvo {

enum class WindowsWintunDataplaneState {
    ready, // an adapter of ours has a data-plane IPv4 address
    zombie, // an adapter of ours exists, none has such an address
    absent, // no adapter of ours
};

struct WintunDataplaneSnapshot {
    std::optional<QString> adapterName;
    std::optional<QString> bindIpv4;
    WindowsWintunDataplaneState state = WindowsWintunDataplaneState::absent;
};

// One network interface as the listing gives it.
struct NetAdapter {
    QString description; // the link kind ("tun", "veth", …), empty when the kernel names none
    QStringList ipv4; // dotted addresses, in the kernel's order
    QString name;
    QString alias;
    std::optional<uid_t> owner; // the user a TUN was made for, when it names one
    bool carrier = false; // for a TUN: a process holds it open
};

// Every interface with its IPv4 addresses, in interface-index order; nothing when netlink fails.
std::optional<QList<NetAdapter>> windowsListNetAdapters();
bool windowsIsMirvoTunAdapter(const NetAdapter &adapter);
// An address in 198.18.0.0/15 (never link-local).
bool _isTunIpv4(const QString &address);
// The snapshot from a listing (first adapter of ours with a data-plane address wins).
WintunDataplaneSnapshot _dataplaneFromAdapters(const std::optional<QList<NetAdapter>> &adapters);

// Data-plane queries; a `ready` answer is served from a 2.5 s cache.
QCoro::Task<bool> windowsWintunDataplaneReady();
QCoro::Task<std::optional<QString>> windowsWintunBindIpv4();
QCoro::Task<WintunDataplaneSnapshot> _queryWintunDataplane();
void windowsWintunDropDataplaneSnapshot();

// Adapter lifecycle.
QCoro::Task<bool> windowsWintunAdapterPresent();
// True when an adapter of ours outlived the core's first release (it is released once more).
QCoro::Task<bool> windowsWintunPrepareForTunnelStart();
QCoro::Task<void> windowsWintunTeardownAfterStop();
// True when no adapter of ours is left within 3 s.
QCoro::Task<bool> windowsWaitForWintunAdapterAbsent();

class WindowsWintunFfi {
public:
    // When an adapter of ours is present, has the core library release what its earlier run left;
    // true when there was one to release.
    static QCoro::Task<bool> tryCloseMirvoAdapter();
};

// Readiness of a start, from the core's tunnel log and the adapter query.
class WindowsXrayTunReady {
public:
    static constexpr int kDataplaneWaitMs = 5000;
    static constexpr int kDataplanePollMs = 60;

    // Remembers the tunnel log's length just before the core starts.
    static QCoro::Task<void> markLogStart();
    static QCoro::Task<bool> waitForDataplane();
    // Nothing when the data plane is up; else "created_without_up" or "timeout".
    static QCoro::Task<std::optional<QString>> dataplaneFailureHint();
    static QCoro::Task<bool> tailSawUpSinceMark();
    static QCoro::Task<bool> tailSawCreatedSinceMark();
};

// Start-up error texts (Russian only, as users of the start screen see them).
QString windowsWintunDataplaneMissingMessage(const std::optional<QString> &hint);
QString windowsFormatTunnelStartupError(const QString &text);
bool tunnelWindowsOutputLooksLikeWintunAccessDenied(const QString &text);

} // namespace mirvo
