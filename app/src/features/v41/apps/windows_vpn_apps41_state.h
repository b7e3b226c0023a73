#pragma once

// The per-application page: the mode and the program list of each mode, kept in the settings and
// changed one operation at a time, and the picker of installed programs. The tunnel reads the
// rule at its next start; nothing here touches a running one.

#include "domain/windows_vpn_app_filter.h"
#include "native/windows_shell.h"
#include "native/xray/windows_vpn_dns_app_routing.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mirvo {

class AppPreferences;

class WindowsVpnApps41State : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Null filter: the first load has not succeeded.
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(int mode READ mode NOTIFY changed)
    // [{path, name, icon, known}] in stored order; `icon` a data URL or "".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool atLimit READ atLimit NOTIFY changed)
    Q_PROPERTY(int limit READ limit CONSTANT)
    // The picker: open, scanning, its error, and the entries its search keeps:
    // [{name, path, icon, listed, choosable}].
    Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY changed)
    Q_PROPERTY(bool pickerLoading READ pickerLoading NOTIFY changed)
    Q_PROPERTY(bool pickerFailed READ pickerFailed NOTIFY changed)
    Q_PROPERTY(QVariantList pickerApps READ pickerApps NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // Whether the core can apply the list at all; when it cannot, the list is kept and connecting
    // leaves it out.
    Q_PROPERTY(bool rulesApplied READ rulesApplied CONSTANT)

public:
    enum Mode {
        ExcludeSelectedFromVpn = int(VpnAppFilterMode::excludeSelectedFromVpn),
        VpnOnlyForSelected = int(VpnAppFilterMode::vpnOnlyForSelected),
    };
    Q_ENUM(Mode)

    using AppLister = std::function<QCoro::Task<QList<InstalledAppRecord>>()>;

    explicit WindowsVpnApps41State(QObject *parent = nullptr);

    // The settings it edits, the runner's list of installed programs and what counts as a
    // program path (the platform's rule unless a test names another). Loads at once.
    void attach(AppPreferences *prefs, AppLister lister, AppPathRule rule = AppPathRule::hostRule());

    bool loaded() const { return m_filter.has_value(); }
    int mode() const { return m_filter ? int(m_filter->mode) : int(VpnAppFilterMode::excludeSelectedFromVpn); }
    QStringList paths() const { return m_filter ? m_filter->paths : QStringList(); }
    QVariantList rows() const;
    bool busy() const { return m_busy; }
    bool failed() const { return m_failed; }
    bool atLimit() const { return paths().size() >= WindowsVpnAppFilter::kMaxPaths; }
    int limit() const { return WindowsVpnAppFilter::kMaxPaths; }
    bool pickerOpen() const { return m_picker.has_value(); }
    bool pickerLoading() const { return m_picker && !m_catalog && !m_catalogFailed; }
    bool pickerFailed() const { return m_picker && m_catalogFailed; }
    QVariantList pickerApps() const;
    QString query() const { return m_query; }
    static bool rulesApplied() { return kCoreMatchesProcesses; }
    void setQuery(const QString &text);

    // Each starts one operation unless one runs; a failure sets `failed` and changes nothing.
    Q_INVOKABLE void load();
    Q_INVOKABLE void selectMode(int mode);
    Q_INVOKABLE void remove(const QString &path);
    // Opens the picker with a fresh scan; the operation lasts until it closes.
    Q_INVOKABLE void openPicker();
    // Closes the picker with `path` (an entry's `path`) when it may be chosen, else with nothing.
    Q_INVOKABLE void choose(const QString &path);
    Q_INVOKABLE void closePicker() { finishPicker(std::nullopt); }
    Q_INVOKABLE void retryScan() { requestCatalog(true); }

    // The row name of a stored path that no installed program has: its file name without ".exe".
    static QString nameFromPath(const QString &path);

signals:
    void changed();

private:
    struct Picker {
        WindowsVpnAppFilter filter; // what was on screen when it opened
        QStringList selected; // its paths in lower case
    };

    // Runs `action` unless one runs: busy meanwhile, failed when it throws.
    void run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> runGuarded(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> loadFilter();
    QCoro::Task<void> changeMode(VpnAppFilterMode mode);
    QCoro::Task<void> save(VpnAppFilterMode mode, QStringList paths);
    void requestCatalog(bool refresh);
    QCoro::Task<void> fetchCatalog(int generation);
    void finishPicker(std::optional<QString> path);
    std::optional<QString> normalizedOne(const QString &path) const;
    const InstalledAppRecord *catalogEntry(const QString &path) const;

    AppPreferences *m_prefs = nullptr;
    AppLister m_lister;
    AppPathRule m_rule;
    std::optional<WindowsVpnAppFilter> m_filter;
    bool m_busy = false;
    bool m_failed = false;
    std::optional<QList<InstalledAppRecord>> m_catalog;
    bool m_catalogFailed = false;
    bool m_catalogRequested = false;
    int m_catalogGeneration = 0;
    std::optional<Picker> m_picker;
    QString m_query;
};

} // namespace mirvo
