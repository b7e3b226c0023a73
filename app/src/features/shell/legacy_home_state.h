#pragma once

// The earlier screens' Home tab as QML sees it: the dashboard card over the subscription list
// (or, without subscriptions, the way to add one), the AUTO line, the last error, and the
// smart-connect overlay that covers the layer while a server is searched for. Holds nothing
// itself; every value is read from the shell controller and every action goes to it.

#include "features/shell/shell_bound_state.h"

#include <QFont>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class MainShellState;

// The AUTO line under the card; empty when there is nothing to say.
QString legacyAutoModeHomeLine(const MainShellState &shell);

class LegacyHomeState : public mirvo::ShellBoundState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasSubscriptions READ hasSubscriptions NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString autoLine READ autoLine NOTIFY changed)
    // The system text size's factor (1 where the platform has none); the card scales by it,
    // kept within 1.0..1.35 (`layoutScale`).
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY changed)
    Q_PROPERTY(double layoutScale READ layoutScale NOTIFY changed)
    // {caption, captionColor, flagIso, flagEmoji, country, uptimeStart, exitIp, busy,
    //  tiles: [{label, value, hasColor, color}], actions: [{label, enabled, icon, primary}]}
    Q_PROPERTY(QVariantMap island READ island NOTIFY changed)
    Q_PROPERTY(bool overlayVisible READ overlayVisible NOTIFY changed)
    Q_PROPERTY(QString overlayText READ overlayText NOTIFY changed)
    Q_PROPERTY(double smartProgress READ smartProgress NOTIFY changed)
    Q_PROPERTY(bool departing READ departing NOTIFY changed)

public:
    explicit LegacyHomeState(QObject *parent = nullptr);

    bool hasSubscriptions() const;
    bool busy() const;
    QString errorText() const;
    QString autoLine() const;
    double textScale() const { return m_textScale; }
    void setTextScale(double scale);
    double layoutScale() const;
    QVariantMap island() const;
    bool overlayVisible() const;
    QString overlayText() const;
    double smartProgress() const;
    bool departing() const;

    // Digits that all have one width, so the uptime and counters keep their place each second
    // (Qt 6.4 cannot ask the text font for tabular figures).
    Q_INVOKABLE QFont figures(double pixelSize, int weight) const;
    Q_INVOKABLE void runIslandAction(int index);
    Q_INVOKABLE void cancelSmartConnect();
    Q_INVOKABLE void journeyDeparted();
    Q_INVOKABLE void addFromClipboard();
    Q_INVOKABLE void addFromQr();
    Q_INVOKABLE void addSubscription();

private:
    double m_textScale = 1.0;
};

} // namespace mirvo
