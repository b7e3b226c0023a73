#pragma once

// The state of the per-application page of the TV layout: its texts, and the guard that lets its
// callbacks run strictly one at a time.

#include "domain/windows_vpn_app_filter.h"

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class TvVpnApps41State : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A callback started by `apply` has not finished yet.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString back READ back CONSTANT)
    Q_PROPERTY(QString disableFor READ disableFor CONSTANT)
    Q_PROPERTY(QString disableForText READ disableForText CONSTANT)
    Q_PROPERTY(QString enableFor READ enableFor CONSTANT)
    Q_PROPERTY(QString enableForText READ enableForText CONSTANT)
    Q_PROPERTY(QString showSystemApps READ showSystemApps CONSTANT)
    Q_PROPERTY(QString installedApps READ installedApps CONSTANT)
    Q_PROPERTY(QString loading READ loading CONSTANT)
    Q_PROPERTY(QString noApps READ noApps CONSTANT)
    Q_PROPERTY(QString refresh READ refresh CONSTANT)
    Q_PROPERTY(QString retry READ retry CONSTANT)

public:
    // The per-application routing modes, in the order of VpnAppFilterMode.
    enum Mode {
        ExcludeSelectedFromVpn = int(VpnAppFilterMode::excludeSelectedFromVpn),
        VpnOnlyForSelected = int(VpnAppFilterMode::vpnOnlyForSelected),
    };
    Q_ENUM(Mode)

    explicit TvVpnApps41State(QObject *parent = nullptr);

    bool busy() const { return m_busy; }

    QString title() const;
    QString back() const;
    QString disableFor() const;
    QString disableForText() const;
    QString enableFor() const;
    QString enableForText() const;
    QString showSystemApps() const;
    QString installedApps() const;
    QString loading() const;
    QString noApps() const;
    QString refresh() const;
    QString retry() const;
    // What the chosen mode does to the traffic, and when it takes effect.
    Q_INVOKABLE QString caption(int mode) const;
    Q_INVOKABLE QString loadError(const QString &error) const;

    // Calls `callback` unless an earlier one is still running; then it answers undefined and the
    // call is dropped. A callback may answer a promise (anything with `then`): the page stays
    // busy until it settles, and `apply` answers a promise that settles the same way. A failure,
    // thrown or rejected, clears busy and goes on to the caller.
    Q_INVOKABLE QJSValue apply(const QJSValue &callback);

signals:
    void busyChanged();

private:
    friend class TvVpnApps41Settle;
    void setBusy(bool busy);

    bool m_busy = false;
    QObject *m_settle = nullptr;
};

} // namespace mirvo
