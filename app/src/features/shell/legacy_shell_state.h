#pragma once

// The earlier screens' frame as QML sees it, shown while the v4.1 screens are turned off: which
// tab shows, the bar's destinations (Support only while signed in), the window frame's page
// title, status word and pin, and the Profile tab's account view. Holds nothing itself; every
// change goes to the shell controller the screens are attached to.

#include "features/shell/profile_tab.h"
#include "features/shell/shell_bound_state.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class MainShellState;

class LegacyShellState : public mirvo::ShellBoundState {
    Q_OBJECT
    QML_ELEMENT
    // The earlier screens stand instead of the v4.1 ones (only once the settings were read).
    Q_PROPERTY(bool active READ active NOTIFY changed)
    // Whether any screens show yet: the settings were read or the start finished (with no shell,
    // as in the screens' own tests, always). Until then the window frame stands over an empty page.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(int tabIndex READ tabIndex NOTIFY changed)
    // The destination the bar highlights: Settings while the Developer tab shows.
    Q_PROPERTY(int navIndex READ navIndex NOTIFY changed)
    Q_PROPERTY(int developerIndex READ developerIndex NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool supportUnread READ supportUnread NOTIFY changed)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY changed)
    Q_PROPERTY(mirvo::ProfileTabContent profile READ profile NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    // "Connected devices": the count once loaded, "" while a load runs (a spinner), else "—".
    Q_PROPERTY(QString devicesTotal READ devicesTotal NOTIFY changed)
    // The window frame's status word, the tone of its dot (see statusColor) and the pin.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(int statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(bool alwaysOnTop READ alwaysOnTop NOTIFY changed)

public:
    explicit LegacyShellState(QObject *parent = nullptr);

    bool active() const;
    bool ready() const;
    int tabIndex() const;
    int navIndex() const;
    int developerIndex() const;
    bool signedIn() const;
    bool supportUnread() const;
    QString pageTitle() const;
    ProfileTabContent profile() const;
    bool refreshing() const;
    QString devicesTotal() const;
    QString statusText() const;
    int statusTone() const;
    bool alwaysOnTop() const;

    // The colour of a status tone on a light or dark screen.
    Q_INVOKABLE QColor statusColor(int tone, bool dark) const;

    Q_INVOKABLE void selectTab(int index);
    // The long press on Settings: the hidden Developer tab.
    Q_INVOKABLE void openDeveloper();
    Q_INVOKABLE void refreshData();
    Q_INVOKABLE void openRenewLink();
    // The pin of the window frame: stored, applied, then shown.
    Q_INVOKABLE void setAlwaysOnTop(bool on);
};

} // namespace mirvo
