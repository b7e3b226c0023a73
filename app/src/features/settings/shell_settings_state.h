#pragma once

// The settings tab and its pages (general, appearance, advanced, ping, about) as QML sees them:
// the shell's values they show, their value texts in the language in force, and the changes,
// each passed on to the shell controller the screens are attached to. Holds nothing itself.

#include "features/shell/shell_bound_state.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class MainShellState;

// The rows of the about page's "Device" section from the shell's version information: "Android"
// (with " (SDK n)" when known) and "Device", each only when its key is present; [{label, value}].
QVariantList aboutDeviceRows(const QMap<QString, QString> &versionInfo, bool russian);

class ShellSettingsState : public mirvo::ShellBoundState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool ui41Active READ ui41Active NOTIFY changed)
    // The power button's mode: 0 regular, 1 semi-automatic, 2 automatic.
    Q_PROPERTY(int smartButtonMode READ smartButtonMode NOTIFY changed)
    Q_PROPERTY(int connCheckInterval READ connCheckInterval NOTIFY changed)
    Q_PROPERTY(QString connCheckLabel READ connCheckLabel NOTIFY changed)
    Q_PROPERTY(QString serverLayoutLabel READ serverLayoutLabel NOTIFY changed)
    Q_PROPERTY(QString themeLabel READ themeLabel NOTIFY changed)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY changed)
    Q_PROPERTY(bool alwaysOnTop READ alwaysOnTop NOTIFY changed)
    Q_PROPERTY(bool exitOnClose READ exitOnClose NOTIFY changed)
    Q_PROPERTY(bool autostart READ autostart NOTIFY changed)
    Q_PROPERTY(bool autostartBusy READ autostartBusy NOTIFY changed)
    Q_PROPERTY(int gcTicker READ gcTicker NOTIFY changed)
    Q_PROPERTY(QString gcTickerText READ gcTickerText NOTIFY changed)
    // 0 from the profile, 1 off, 2 on.
    Q_PROPERTY(int muxPolicy READ muxPolicy NOTIFY changed)
    Q_PROPERTY(QString muxJson READ muxJson WRITE setMuxJson NOTIFY changed)
    Q_PROPERTY(bool tunnelExcludeEnabled READ tunnelExcludeEnabled NOTIFY changed)
    Q_PROPERTY(bool showTunnelRam READ showTunnelRam NOTIFY changed)
    Q_PROPERTY(int pingMaxConcurrency READ pingMaxConcurrency NOTIFY changed)
    Q_PROPERTY(int pingProbesPerServer READ pingProbesPerServer NOTIFY changed)
    Q_PROPERTY(int pingTimeoutSec READ pingTimeoutSec NOTIFY changed)
    Q_PROPERTY(QString pingTimeoutText READ pingTimeoutText NOTIFY changed)
    // The about page: "—" while unknown.
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY changed)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY changed)
    Q_PROPERTY(bool coreVersionMissing READ coreVersionMissing NOTIFY changed)
    Q_PROPERTY(QVariantList deviceRows READ deviceRows NOTIFY changed)
    Q_PROPERTY(bool checkingUpdates READ checkingUpdates NOTIFY changed)
    // A build without an update manifest or a publisher key offers no update ("About" says so).
    Q_PROPERTY(bool updatesConfigured READ updatesConfigured CONSTANT)
    // The platform-neutral application list (the TV page): [{id, name}], the selected ids, the
    // mode (0 the listed bypass the VPN, 1 only they use it), and its loading state.
    Q_PROPERTY(QVariantList bypassApps READ bypassApps NOTIFY changed)
    Q_PROPERTY(QStringList bypassSelected READ bypassSelected NOTIFY changed)
    Q_PROPERTY(int bypassMode READ bypassMode NOTIFY changed)
    Q_PROPERTY(bool bypassShowSystemApps READ bypassShowSystemApps NOTIFY changed)
    Q_PROPERTY(bool bypassLoading READ bypassLoading NOTIFY changed)
    Q_PROPERTY(QString bypassLoadError READ bypassLoadError NOTIFY changed)
    Q_PROPERTY(QString websiteLink READ websiteLink CONSTANT)
    Q_PROPERTY(QString supportLink READ supportLink CONSTANT)
    Q_PROPERTY(QString channelLink READ channelLink CONSTANT)

public:
    // Attached to the screens' shell when there is one.
    explicit ShellSettingsState(QObject *parent = nullptr);
    ShellSettingsState(MainShellState *shell, QObject *parent);

    bool ready() const;
    bool ui41Active() const;
    int smartButtonMode() const;
    int connCheckInterval() const;
    QString connCheckLabel() const;
    QString serverLayoutLabel() const;
    QString themeLabel() const;
    QString languageLabel() const;
    bool alwaysOnTop() const;
    bool exitOnClose() const;
    bool autostart() const;
    bool autostartBusy() const;
    int gcTicker() const;
    QString gcTickerText() const;
    int muxPolicy() const;
    QString muxJson() const;
    void setMuxJson(const QString &text);
    bool tunnelExcludeEnabled() const;
    bool showTunnelRam() const;
    int pingMaxConcurrency() const;
    int pingProbesPerServer() const;
    int pingTimeoutSec() const;
    QString pingTimeoutText() const;
    QString appVersion() const;
    QString coreVersion() const;
    bool coreVersionMissing() const;
    QVariantList deviceRows() const;
    bool checkingUpdates() const;
    bool updatesConfigured() const;
    QVariantList bypassApps() const;
    QStringList bypassSelected() const;
    int bypassMode() const;
    bool bypassShowSystemApps() const;
    bool bypassLoading() const;
    QString bypassLoadError() const;
    QString websiteLink() const;
    QString supportLink() const;
    QString channelLink() const;

    // The general section.
    Q_INVOKABLE void setSmartButtonMode(int mode);
    Q_INVOKABLE void dragConnCheck(int seconds);
    Q_INVOKABLE void storeConnCheck(int seconds);
    Q_INVOKABLE void openPing();
    Q_INVOKABLE void openApps();
    // The appearance section.
    Q_INVOKABLE void pickServerLayout();
    Q_INVOKABLE void pickTheme();
    Q_INVOKABLE void pickLanguage();
    Q_INVOKABLE void setAlwaysOnTop(bool on);
    Q_INVOKABLE void setExitOnClose(bool on);
    Q_INVOKABLE void setAutostart(bool on);
    // The advanced section and page.
    Q_INVOKABLE void openAdvanced();
    Q_INVOKABLE void openDeveloper();
    Q_INVOKABLE void dragGcTicker(int seconds);
    Q_INVOKABLE void storeGcTicker(int seconds);
    Q_INVOKABLE void setMuxPolicy(int policy);
    // Stores the mux JSON editor's text (edit finished, submitted, or the page closed).
    Q_INVOKABLE void storeMuxJson();
    Q_INVOKABLE void openTunnelExclude();
    Q_INVOKABLE void setShowTunnelRam(bool on);
    Q_INVOKABLE void advancedPageClosed();
    // The ping page: 0 parallel measurements, 1 probes per server, 2 the longest wait.
    Q_INVOKABLE void dragPing(int row, int value);
    Q_INVOKABLE void storePing(int row, int value);
    Q_INVOKABLE void pingPageClosed();
    // The application list.
    Q_INVOKABLE void loadBypassApps();
    Q_INVOKABLE void setBypassMode(int mode);
    Q_INVOKABLE void setBypassAppChecked(const QString &id, bool checked);
    Q_INVOKABLE void setBypassShowSystemApps(bool show);
    // The about section and page.
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void checkUpdates();
    Q_INVOKABLE void openPrivacyPolicy();
    // The privacy policy in Russian or English (Markdown), "" when the asset is missing.
    Q_INVOKABLE QString privacyPolicyText(bool russian) const;
    Q_INVOKABLE void openVpnNotice();
    // Opens the address in the browser; "Could not open link" when that fails.
    Q_INVOKABLE void openLink(const QString &link);

private:
    bool russian() const;
    QString tr2(const QString &english, const QString &russian) const;
};

} // namespace mirvo
