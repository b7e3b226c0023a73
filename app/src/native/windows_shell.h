#pragma once

// The app's end of the runner's "mirvo/windows_shell" channel: tray, window commands, autostart
// and the installed applications. The runner does the work through its OS layer; a failed call
// reaches the caller, except the autostart calls, which answer false.

#include "engine/method_channel.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>

namespace mirvo {

struct InstalledAppRecord {
    std::optional<QByteArray> icon;
    QString name;
    QString path;
    bool operator==(const InstalledAppRecord &) const = default;
};

struct ShellTrayState {
    bool showUptimeInTray = false;
    bool showServerInTray = false;
    bool tunnelRunning = false;
    QString uptimeText {};
    QString serverText {};
    quint32 serverAccentColor = 0; // ARGB
    QStringList serverList {};
    int currentServerIndex = -1; // -1: none
    // vpnConnect, vpnDisconnect, uptimeToggle, showWindow, hideWindow, exit
    QMap<QString, QString> labels {};

    bool operator==(const ShellTrayState &) const = default;
};

class WindowsShell {
public:
    static constexpr char kChannelName[] = "mirvo/windows_shell";
    using TrayActionCallback = std::function<QCoro::Task<void>(QString action)>;

    // The one shared instance, on the app's end of the message layer.
    static WindowsShell &instance();

    explicit WindowsShell(BinaryMessenger &messenger);

    // Stores the tray-action callback and handles the runner's calls, then says "init".
    QCoro::Task<void> registerShell(TrayActionCallback onTrayAction);
    // Stops handling the runner's calls, forgets the callback and says "dispose" without waiting
    // for the answer: the window goes at the program's end, after its event loop has ended, and a
    // call still waiting then would never be answered nor freed.
    void dispose();

    // Sends the tray's contents, only when they differ from what was sent last.
    QCoro::Task<void> updateTray(ShellTrayState state);
    QCoro::Task<void> forceRedraw();
    QCoro::Task<void> setExitOnClose(bool value);
    // Tells the runner whether the 40 px page title row is shown under the bar, so its caption
    // area covers it too.
    QCoro::Task<void> setWindowChromeLayout(bool showPageTitleRow);
    QCoro::Task<void> setAlwaysOnTop(bool value);
    QCoro::Task<void> minimizeWindow();
    QCoro::Task<void> closeWindow();
    QCoro::Task<void> requestExit();

    // True only for the runner's answer true; a failed call answers false with a debug line.
    QCoro::Task<bool> isAutostartRegistered();
    QCoro::Task<bool> registerAutostart();
    QCoro::Task<bool> unregisterAutostart();

    // Entries with a text name and path, sorted by lower-cased name; a failure reaches the caller.
    QCoro::Task<QList<InstalledAppRecord>> listInstalledApps();
    static QList<InstalledAppRecord> _readInstalledApps(const QVariant &answer);

    // The same calls for callers on the screen that do not wait: the answer is not awaited and a
    // failure only leaves a debug line.
    void post(const QString &method, const QVariant &arguments = {});

private:
    QCoro::Task<void> call(QString method, QVariant arguments = {});
    QCoro::Task<bool> _autostartCall(QString method);
    void _handleMethodCall(const MethodCall &call, std::shared_ptr<MethodResult> result);

    MethodChannel m_channel;
    TrayActionCallback m_onTrayAction;
    // What the runner's tray shows now, as far as this side knows.
    std::optional<ShellTrayState> m_sentTray;
};

} // namespace mirvo
