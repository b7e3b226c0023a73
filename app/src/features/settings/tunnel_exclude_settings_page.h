#pragma once

// "Excluded from VPN": the switch of the tunnel exclusions, the seven built-in ranges and up to
// 64 IPv4 prefixes of the user's own. Every change is stored at once and rewrites the tunnel's
// exclusion file from the stored settings; a running tunnel takes it at its next start, which
// the page suggests when the VPN was connected as it opened. TunnelExcludeSettingsPage.qml
// shows it.

#include "data/app_preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

class MainShellState;

// The list after adding `entry`: its canonical form appended unless it has none (nothing to
// add: none), is already listed or the list is full.
std::optional<QStringList> tunnelExcludeListWithEntry(const QStringList &list, const QString &entry);

class TunnelExcludeSettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    // [{id, label, on}] in the presets' order.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed)
    Q_PROPERTY(QStringList customs READ customs NOTIFY changed)
    // The entry field's text.
    Q_PROPERTY(QString entry READ entry WRITE setEntry NOTIFY entryChanged)
    Q_PROPERTY(bool russian READ russian WRITE setRussian NOTIFY russianChanged)

public:
    static constexpr int kMaxCustom = 64;

    // On the screens' shell: whether its VPN is connected now.
    explicit TunnelExcludeSettingsState(QObject *parent = nullptr);
    // Without a shell (tests). The settings store is one for the whole program: every coroutine
    // here reads and writes it through an AppPreferences of its own, which holds no state.
    explicit TunnelExcludeSettingsState(bool connected, QObject *parent = nullptr);
    // Closing the page hands the stored switch to the shell.
    ~TunnelExcludeSettingsState() override;

    bool loading() const { return m_loading; }
    bool enabled() const { return m_enabled; }
    QVariantList presets() const;
    const TunnelExcludePresetFlags &presetFlags() const { return m_presets; }
    QStringList customs() const { return m_customs; }
    QString entry() const { return m_entry; }
    void setEntry(const QString &text);
    bool russian() const { return m_russian; }
    void setRussian(bool russian);
    // How often the reconnect warning was shown (tests).
    int reconnectHints() const { return m_reconnectHints; }

    Q_INVOKABLE void setEnabled(bool value);
    Q_INVOKABLE void setPreset(const QString &id, bool value);
    Q_INVOKABLE void addCustom();
    Q_INVOKABLE void removeCustom(const QString &prefix);

    QCoro::Task<void> load();
    QCoro::Task<void> setEnabledTask(bool value);
    QCoro::Task<void> setPresetTask(QString id, bool value);
    QCoro::Task<void> addCustomTask();
    QCoro::Task<void> removeCustomTask(QString prefix);

signals:
    void changed();
    void entryChanged();
    void russianChanged();

private:
    TunnelExcludeSettingsState(MainShellState *shell, QObject *parent);
    // Rewrites the exclusion file and, when the VPN was on, says a reconnect applies it.
    QCoro::Task<void> applyChange();

    QPointer<MainShellState> m_shell;
    const bool m_connected;
    bool m_enabled = false;
    TunnelExcludePresetFlags m_presets;
    QStringList m_customs;
    QString m_entry;
    bool m_loading = true;
    bool m_russian = false;
    int m_reconnectHints = 0;
};

} // namespace mirvo
