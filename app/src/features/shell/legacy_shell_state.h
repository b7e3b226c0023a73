#pragma once

// The earlier screens' navigation bar as QML sees it, shown while the v4.1 screens are turned
// off: which tab shows, the bar's destinations (Support only while signed in), the window's page
// title, the Profile tab's account view and the Developer tab's two account actions. Holds
// nothing itself; every change goes to the shell controller the screens are attached to.

#include "features/shell/profile_tab.h"
#include "features/shell/shell_bound_state.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class TextFieldController;

class LegacyShellState : public mirvo::ShellBoundState {
    Q_OBJECT
    QML_ELEMENT
    // The earlier screens stand instead of the v4.1 ones (only once the settings were read).
    Q_PROPERTY(bool active READ active NOTIFY changed)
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
    // The Developer tab: its status line ("" when none), the last partner tariff list as text,
    // whether an action runs, and its two fields (partner key, tariff id).
    Q_PROPERTY(QString devStatus READ devStatus NOTIFY changed)
    Q_PROPERTY(QString devTariffs READ devTariffs NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *devApiKey READ devApiKey NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *devTariffId READ devTariffId NOTIFY changed)

public:
    explicit LegacyShellState(QObject *parent = nullptr);

    bool active() const;
    int tabIndex() const;
    int navIndex() const;
    int developerIndex() const;
    bool signedIn() const;
    bool supportUnread() const;
    QString pageTitle() const;
    ProfileTabContent profile() const;
    bool refreshing() const;
    QString devicesTotal() const;
    QString devStatus() const;
    QString devTariffs() const;
    bool busy() const;
    TextFieldController *devApiKey() const;
    TextFieldController *devTariffId() const;

    Q_INVOKABLE void selectTab(int index);
    // The long press on Settings: the hidden Developer tab.
    Q_INVOKABLE void openDeveloper();
    Q_INVOKABLE void refreshData();
    Q_INVOKABLE void openRenewLink();
    Q_INVOKABLE void createPayment();
    Q_INVOKABLE void loadTariffs();
};

} // namespace mirvo
