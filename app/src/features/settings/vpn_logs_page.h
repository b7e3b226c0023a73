#pragma once

// The diagnostics page ("Diagnostics logs"): one tab per log (the tunnel log joined with the
// program's own system log, the core's access log, and after the first full refresh the last
// start error), a refresh of the active tab every few seconds, search, and the actions that copy,
// export or clear logs and build the support archive. Everything that leaves the page passes the
// log sanitiser. The page reads the logs and the state through the window's own TunnelChannel
// (the shell's) and starts nothing. VpnLogsPage.qml shows it; each tab's text goes to a LogPane.

#include "native/xray/windows_xray_logs.h"
#include "platform/desktop_file_save.h"
#include "platform/folder_questions.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace mirvo {

class AppPreferences;
class TunnelChannel;

// Tab titles, export file names and empty hints by log id.
QString vpnLogsTabTitle(const QString &id, bool russian);
// The file an exported tab is written as; "mirvo_system_app.log" without an active tab.
QString vpnLogsShareFileName(const std::optional<QString> &id);
QString vpnLogsEmptyHint(const QString &id, bool russian);
// The "Tunnel" tab: the system log's lines, the start error and the tunnel log, those present,
// an empty line between them; the tunnel tab's empty hint when none is.
QString vpnLogsTunnelCombinedText(
    const QStringList &systemLines, const QString &startup, const QString &tunnel, bool russian);
// Whether both maps hold the same texts under the same ids.
bool vpnLogsMapsEqual(const QMap<QString, QString> &a, const QMap<QString, QString> &b);

class VpnLogsPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool russian READ russian WRITE setRussian NOTIFY russianChanged)
    // The exports' folder questions, answered by the page's FolderQuestionDialog.
    Q_PROPERTY(mirvo::FolderQuestions *folders READ folders CONSTANT)
    Q_PROPERTY(QStringList tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(QStringList tabTitles READ tabTitles NOTIFY tabsChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    // The active tab's id, "" without one.
    Q_PROPERTY(QString activeId READ activeIdText NOTIFY currentIndexChanged)
    // What the active tab's pane shows.
    Q_PROPERTY(QString activeText READ activeText NOTIFY activeTextChanged)
    Q_PROPERTY(QString activeEmptyHint READ activeEmptyHint NOTIFY activeTextChanged)
    Q_PROPERTY(bool activeColourCoding READ activeColourCoding NOTIFY currentIndexChanged)
    // Trimmed.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The live refresh period in seconds (0: off), and its place among the choices.
    Q_PROPERTY(int period READ period NOTIFY periodChanged)
    Q_PROPERTY(int periodIndex READ periodIndex NOTIFY periodChanged)
    Q_PROPERTY(QStringList periodLabels READ periodLabels NOTIFY russianChanged)
    Q_PROPERTY(bool fullRefreshRunning READ fullRefreshRunning NOTIFY busyChanged)
    Q_PROPERTY(bool archiveRunning READ archiveRunning NOTIFY busyChanged)
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY message)

public:
    static constexpr int kPeriods[] = {0, 5, 10, 30, 60};

    // Reads through the attached shell's tunnel (Ui41Host), or a facade of its own without one.
    explicit VpnLogsPageState(QObject *parent = nullptr);
    // With the log reader given (tests).
    VpnLogsPageState(std::shared_ptr<TunnelChannel> tunnel, QObject *parent = nullptr);
    ~VpnLogsPageState() override;

    bool russian() const { return m_russian; }
    void setRussian(bool russian);
    QStringList tabs() const { return m_tabs; }
    QStringList tabTitles() const;
    int currentIndex() const { return m_index; }
    void setCurrentIndex(int index);
    std::optional<QString> activeId() const;
    QString activeIdText() const { return activeId().value_or(QString()); }
    QString activeText() const;
    QString activeEmptyHint() const;
    bool activeColourCoding() const { return activeId() == QStringLiteral("xray_access"); }
    QString searchText() const { return m_search; }
    void setSearchText(const QString &text);
    int period() const { return m_period; }
    int periodIndex() const;
    QStringList periodLabels() const;
    bool fullRefreshRunning() const { return m_fullRefreshRunning; }
    bool archiveRunning() const { return m_archiveRunning; }
    QString lastMessage() const { return m_lastMessage; }
    const QMap<QString, QString> &cache() const { return m_cache; }
    // The live refresh timer (tests).
    bool liveTimerActive() const { return m_live.isActive(); }
    int liveTimerIntervalMs() const { return m_live.interval(); }

    // The text of the active tab that copy and export take; empty for an empty tab.
    QString rawTextForCurrentTab() const;

    // The refresh button.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void copyCurrent();
    // "Share as text" and "Share as file": the active tab as a file into a folder the user picks.
    Q_INVOKABLE void shareAsText();
    Q_INVOKABLE void sendSupportBundle();
    Q_INVOKABLE void clearTunnel();
    Q_INVOKABLE void clearAllLogs();
    Q_INVOKABLE void choosePeriod(int seconds);
    // The choice at this place of periodLabels.
    Q_INVOKABLE void choosePeriodAt(int index);
    FolderQuestions *folders() { return &m_folders; }

    // The same work, awaitable (tests).
    QCoro::Task<void> refreshFull();
    QCoro::Task<void> refreshLive();
    QCoro::Task<void> copyCurrentTask();
    QCoro::Task<void> exportCurrentTab();
    QCoro::Task<void> sendSupportBundleTask();
    QCoro::Task<void> clearTunnelTask();
    QCoro::Task<void> clearAllLogsTask();
    QCoro::Task<void> loadPeriod();

signals:
    void russianChanged();
    void tabsChanged();
    void currentIndexChanged();
    void activeTextChanged();
    void searchTextChanged();
    void periodChanged();
    void busyChanged();
    // A short notice at the bottom of the page.
    void message(const QString &text);

private:
    QCoro::Task<void> refreshInner(bool onlyActiveTab);
    void refreshOnce();
    void syncLivePoll();
    void setCache(QMap<QString, QString> cache);
    void show(const QString &text);
    QString t(const char16_t *english, const char16_t *russianText) const;
    // The page still stands: not destroyed and not being destroyed.
    static bool alive(const QPointer<VpnLogsPageState> &self) { return self && !self->m_disposed; }

    std::shared_ptr<TunnelChannel> m_tunnel;
    std::unique_ptr<AppPreferences> m_prefs;
    QTimer m_live;
    int m_period = 10;
    bool m_fullRefreshRunning = false;
    QMap<QString, QString> m_cache;
    QStringList m_tabs;
    int m_index = 0;
    bool m_archiveRunning = false;
    QString m_search;
    bool m_liveRefreshRunning = false;
    int m_generation = 0;
    bool m_russian = false;
    QString m_lastMessage;
    // A question still open when the page goes ends as cancelled; its work finds the page gone.
    FolderQuestions m_folders;
    bool m_disposed = false;
};

} // namespace mirvo
