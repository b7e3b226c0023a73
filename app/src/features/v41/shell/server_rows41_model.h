#pragma once

// The servers page's list: one header row per subscription (with its ping and TSPU actions) and
// one row per server, read live from the shell controller. A ping result changes only its own
// row; the list is rebuilt only when the subscriptions or their servers change.

#include <QAbstractListModel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class MainShellState;
struct SubscriptionServer;

class ServerRows41Model : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "sub" or "server"
        SubIdRole,
        TitleRole,
        RawRole,
        SelectedRole,
        LockedRole,
        // Server rows: the ping cell ("" not measured, "123 ms", "—" no answer) and its state.
        PingTextRole,
        PingPendingRole,
        PingFailedRole,
        CanPingRole,
        TspuTextRole, // "ОК", "БАН ТСПУ", "?", "—" or ""
        TspuBanRole,
        BusyRole,
        HighlightedRole,
        DimmedRole,
        SubLineRole, // the second line, "" when none
        SubLineColorRole,
        SpinnerLabelRole,
        // Rows of the automatic list: the node the core holds, and a node it cannot have now.
        CurrentRole,
        UnavailableRole,
        // Header rows: a sweep runs for the subscription, and what the header says meanwhile.
        RunningRole,
        RunningTextRole,
        CancellingRole,
    };
    Q_ENUM(Role)

    explicit ServerRows41Model(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Row actions; each does nothing on a row of the other kind.
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void pingRow(int row);
    Q_INVOKABLE void pingSubscription(int row);
    Q_INVOKABLE void tspuSubscription(int row);
    Q_INVOKABLE void cancelPing(int row);
    // Asks whoever shows server details to open them for this row.
    Q_INVOKABLE void requestInfo(int row);
    Q_INVOKABLE int rowOfRaw(const QString &raw) const;
    // The selected server's row, -1 when it is not listed.
    int selectedRow() const;
    // Said above the list while picking a node in AUTO is not possible; empty otherwise.
    const QString &pickNote() const { return m_pickNote; }

signals:
    void infoRequested(const QString &subscriptionId, const QString &raw);
    void pickNoteChanged();

private:
    struct Item {
        bool header = false;
        QString subId;
        int serverIndex = -1;
        QString key; // trimmed raw of a server row
    };
    void attachShell();
    // Rebuilds the rows when the list's shape changed, else refreshes every row in place.
    void sync();
    void syncAutoList();
    void onPingRow(const QString &key);
    const SubscriptionServer *serverOf(const Item &item) const;
    // The row belongs to the automatic list: the current subscription's nodes while AUTO is on.
    bool inAutoList(const Item &item, const SubscriptionServer &server) const;
    QString subscriptionTitle(const QString &subId) const;

    QPointer<MainShellState> m_shell;
    QMetaObject::Connection m_pingRowConnection;
    QList<Item> m_items;
    // Read at each sync: the subscription of the automatic list (empty while AUTO is off), the
    // row key of its marked node and the keys of the nodes the core cannot have now.
    QString m_autoSubId;
    QString m_markedKey;
    QSet<QString> m_unavailableKeys;
    QString m_pickNote;
};

// What the page creates: the rows model and its actions. The model is handed out as a plain
// object, as the linter of this Qt knows no item-model type to resolve it against.
class ServerRows41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *model READ model CONSTANT)
    Q_PROPERTY(QString pickNote READ pickNote NOTIFY pickNoteChanged)

public:
    explicit ServerRows41(QObject *parent = nullptr);
    QObject *model() { return &m_model; }
    ServerRows41Model &rows() { return m_model; }

    Q_INVOKABLE void select(int row) { m_model.select(row); }
    Q_INVOKABLE void pingRow(int row) { m_model.pingRow(row); }
    Q_INVOKABLE void pingSubscription(int row) { m_model.pingSubscription(row); }
    Q_INVOKABLE void tspuSubscription(int row) { m_model.tspuSubscription(row); }
    Q_INVOKABLE void cancelPing(int row) { m_model.cancelPing(row); }
    Q_INVOKABLE void requestInfo(int row) { m_model.requestInfo(row); }
    Q_INVOKABLE int selectedRow() const { return m_model.selectedRow(); }
    QString pickNote() const { return m_model.pickNote(); }

signals:
    void pickNoteChanged();
    // Whoever shows server details opens them for this server.
    void infoRequested(const QString &subscriptionId, const QString &raw);

private:
    ServerRows41Model m_model;
};

} // namespace mirvo
