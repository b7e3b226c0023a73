#pragma once

// What the v4.1 screens can ask of the shell controller. Each call returns at once; work that
// waits goes on in the shell, and its outcome arrives as a new model. Enumerations are passed by
// their names, as the model shows them.

#include "features/v41/speedtest41_controller/speedtest41_vpn.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class MainShellState;

class Shell41Actions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell's actions are read from Ui41Host.actions")

public:
    explicit Shell41Actions(QObject *parent = nullptr);
    // The controller the calls go to; none: every call does nothing.
    void setShell(MainShellState *shell);

    Q_INVOKABLE void onPower();
    Q_INVOKABLE void onChangeServer();
    // Home's "Turn off" while the kill switch blocks traffic: the capture goes.
    Q_INVOKABLE void onTurnOff();
    // Home's "OK" under an error only the administrator can change: Home returns to its off state.
    Q_INVOKABLE void onDismissError();
    Q_INVOKABLE void onSignIn();
    // "Sign in" of the account page's form: the app code in code mode, else e-mail and password.
    Q_INVOKABLE void onAccountSignIn();
    // "system", "light" or "dark".
    Q_INVOKABLE void onThemeMode(const QString &mode);
    Q_INVOKABLE void onPickLanguage();
    Q_INVOKABLE void onPickServerLayout();
    Q_INVOKABLE void onCheckUpdates();
    Q_INVOKABLE void onAbout();
    Q_INVOKABLE void onDiagnostics();
    Q_INVOKABLE void onOpenApps();
    // "auto" or "manual".
    Q_INVOKABLE void onServerMode(const QString &mode);
    Q_INVOKABLE void onAddSubscription();
    Q_INVOKABLE void onAddFromClipboard();
    Q_INVOKABLE void onAddFromQr();
    Q_INVOKABLE void onCheckSubscription(const QString &link);
    Q_INVOKABLE void onShareSubscription();
    Q_INVOKABLE void onReceiveSubscription();
    Q_INVOKABLE void onAlwaysOnTop(bool on);
    Q_INVOKABLE void onAutostart(bool on);
    Q_INVOKABLE void onExitOnClose(bool on);
    // The account page.
    Q_INVOKABLE void onAccountRefresh();
    Q_INVOKABLE void onSignOut();
    // The devices page: reload the list; unlink the listed device with this hwid (after asking).
    Q_INVOKABLE void onDevicesRefresh();
    Q_INVOKABLE void onDeviceUnlink(const QString &hwid);
    Q_INVOKABLE void onAutoRenewChanged(bool on);
    Q_INVOKABLE void onToggleSignInMode();
    // What the app-code field of the sign-in form holds.
    Q_INVOKABLE void onAppLoginCode(const QString &code);

    // The VPN hooks a speed test switches the VPN off and back on with; without a controller
    // every hook answers as refused.
    Speedtest41FnVpn speedtestVpn() const;

private:
    MainShellState *m_shell = nullptr; // cleared by the host before the controller goes
};

} // namespace mirvo
