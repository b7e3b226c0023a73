#pragma once

// The servers page's list: one header row per subscription (with its ping and TSPU actions) and
// one row per server, read live from the shell controller. In the panels layout a row holds the
// cards of one grid line instead. A ping result changes only its own row; the list is rebuilt
// only when the subscriptions, their servers, the layout or the grid's columns change. Every look
// of a row (texts, colours, flags) is a role, so the delegates decide nothing.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "features/shell/home_sub_card.h"

#include <optional>

namespace mirvo {

class MainShellState;
struct SubscriptionEntry;
struct SubscriptionServer;

class ServerRows41Model : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "sub", "server", "panels" (a line of panel cards) or "note"
        SubIdRole,
        TitleRole, // a server's title as shown, without the flag emoji its flag replaces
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
        IsoRole, // the country's code, "" when none
        FlagEmojiRole, // the emoji shown for a code without a flag picture, "" otherwise
        ActiveRole, // the selected server while the tunnel runs
        CurrentRole, // the auto-mode node in use: a green tick
        UnavailableRole, // an auto-mode node the core cannot have now
        SwitchingRole, // the core is being switched to this server: the sweeping bar
        CellRole, // the measurement cell: "none", "measuring", "pending", "tspu" or "ping"
        PingColorRole,
        DotColorRole, // the latency's quality dot; transparent for none
        TspuColorRole, // transparent when the check did not run (a plain "—")
        TspuTipRole,
        TickColorRole,
        FillColorRole, // the row's or card's background
        CardsRole, // "panels" rows: one map of the roles above per card
        // Header rows: what the subscription's card shows (chips, warning, notes, its actions' states).
        CardRole,
        CardEndRole, // the last row of a subscription's card
        // Header rows: a sweep runs for the subscription, and what the header says meanwhile.
        RunningRole,
        RunningTextRole,
        CancellingRole,
        // "note" rows: a comment line of the body past the card's first few, and under the last
        // one the words of the control that hides them again ("" on the others).
        NoteRole,
        NoteToggleRole,
    };
    Q_ENUM(Role)

    explicit ServerRows41Model(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // How the servers are shown: "list", "compact" or "panels".
    QString layout() const { return m_layout; }
    // Cards per line in the panels layout.
    void setColumns(int columns);

    // Row actions; each does nothing on a row of the other kind. `slot` picks a card of a line.
    Q_INVOKABLE void select(int row, int slot = 0);
    // A card header's actions: fold it (in AUTO: make it current), copy its export text, refresh,
    // manage, and open the link of its expiry warning.
    void tapHeader(int row);
    void holdHeader(int row);
    void refreshSubscription(int row);
    void manageSubscription(int row);
    void openWarningLink(int row);
    // Shows every comment line of the card's body as rows under its header, or only its first few
    // again; `row` is the header or one of those lines.
    void toggleComments(int row);
    Q_INVOKABLE void pingRow(int row, int slot = 0);
    Q_INVOKABLE void pingSubscription(int row);
    Q_INVOKABLE void tspuSubscription(int row);
    Q_INVOKABLE void cancelPing(int row);
    // Asks whoever shows server details to open them for this row.
    Q_INVOKABLE void requestInfo(int row, int slot = 0);
    Q_INVOKABLE int rowOfRaw(const QString &raw) const;
    // The row that shows the tick: the selected server's, or in AUTO's list its marked node's;
    // -1 when no listed row shows it.
    int selectedRow() const;
    // Said above the list while picking a node in AUTO is not possible; empty otherwise.
    const QString &pickNote() const { return m_pickNote; }
    // The card whose top stays over the list while `row` is the list's top row: its "header" and
    // "end" rows and the header's roles ("card", "running", "runningText", "cancelling"); empty
    // when that card's top scrolls away with it. An open card's top stays; AUTO's list only in a
    // window tall enough (`tall`) to keep room for the rows.
    QVariantMap pinnedCard(int row, bool tall) const;
    // Only that card's header row, -1 for none: cheap enough to ask at every step of a scroll.
    int pinnedHeader(int row, bool tall) const;

signals:
    void infoRequested(const QString &subscriptionId, const QString &raw);
    void layoutChanged();
    void pickNoteChanged();
    // The cards' headers may show something else (every sync, not a single row's ping result).
    void cardsChanged();

private:
    struct Item {
        bool header = false;
        QString subId {};
        // The servers' indexes in the subscription: one, or the cards of a panels line, which
        // stand side by side there. Their keys (trimmed links) are read from the servers when
        // asked: a list of 10,000 rows is set up without copying anything per server.
        int first = 0;
        int count = 0;
        bool pinned = false; // the selected server at the foot of a folded card
        bool addRow = false; // the list's closing row with the add button
        bool note = false; // a comment line of the body (`first` is its index), under the header
        bool cardEnd = false;
        // Header rows: how the card's top stays over the list as its rows scroll.
        enum class Pin { none, always, whenTall } pin = Pin::none;
        // The rows of the item's card: its header and its last row (-1 for the add row).
        int cardHeader = -1;
        int cardLast = -1;
        bool operator==(const Item &) const = default;
        // The same row, wherever its card's rows are.
        bool sameRow(const Item &other) const
        {
            return header == other.header && subId == other.subId && first == other.first && count == other.count
                && pinned == other.pinned && addRow == other.addRow && note == other.note && cardEnd == other.cardEnd
                && pin == other.pin;
        }
    };
    // Puts `items` in place of the rows: as rows inserted or removed where only one run of rows
    // came or went (a card folded or opened, its notes shown or hidden), so the list keeps its
    // place; else, or when the rows' kinds may have changed, as a reset.
    void replaceItems(QList<Item> items, bool kindsMoved);
    void attachShell();
    // Rebuilds the rows when the list's shape changed, else refreshes every row in place.
    void sync();
    void syncAutoList();
    void onPingRow(const QString &key);
    // The rows showing each server key, made when first asked after the rows changed.
    const QHash<QString, QList<int>> &rowsOfKeys() const;
    const SubscriptionServer *serverOf(const Item &item, int slot = 0) const;
    QVariant serverData(const Item &item, int slot, int role) const;
    // The row belongs to the automatic list: the current subscription's nodes while AUTO is on.
    bool inAutoList(const QString &subId, const SubscriptionServer &server) const;
    const SubscriptionEntry *entryOf(const QString &subId) const;
    HomeSubCardInput cardInput(const SubscriptionEntry &entry) const;
    QVariantMap cardData(const QString &subId) const;

    QPointer<MainShellState> m_shell;
    QMetaObject::Connection m_pingRowConnection;
    QList<Item> m_items;
    mutable std::optional<QHash<QString, QList<int>>> m_rowsOfKeys;
    QString m_layout = QStringLiteral("list");
    int m_columns = 1;
    // Read at each sync: the subscription of the automatic list (empty while AUTO is off), the
    // row key of its marked node and the keys of the nodes the core cannot have now.
    QString m_autoSubId;
    QString m_markedKey;
    QSet<QString> m_unavailableKeys;
    QString m_pickNote;
    // Subscriptions whose every comment line is shown.
    QSet<QString> m_commentsOpen;
};

// What the page creates: the rows model and its actions. The model is handed out as a plain
// object, as the linter of this Qt knows no item-model type to resolve it against.
class ServerRows41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *model READ model CONSTANT)
    Q_PROPERTY(QString layout READ layout NOTIFY layoutChanged)
    // The panel grid's columns, set by the page from its width.
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(QString pickNote READ pickNote NOTIFY pickNoteChanged)
    // Counts the model's syncs, so that bindings on `pinnedCard` follow the headers.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    explicit ServerRows41(QObject *parent = nullptr);
    QObject *model() { return &m_model; }
    ServerRows41Model &rows() { return m_model; }

    QString layout() const { return m_model.layout(); }
    int columns() const { return m_columns; }
    void setColumns(int columns);
    // {"columns", "cardWidth"} of the panel grid in the width the list offers.
    Q_INVOKABLE QVariantMap panelGrid(double offeredWidth, double screenWidth) const;

    Q_INVOKABLE void select(int row, int slot = 0) { m_model.select(row, slot); }
    Q_INVOKABLE void tapHeader(int row) { m_model.tapHeader(row); }
    Q_INVOKABLE void holdHeader(int row) { m_model.holdHeader(row); }
    Q_INVOKABLE void refreshSubscription(int row) { m_model.refreshSubscription(row); }
    Q_INVOKABLE void manageSubscription(int row) { m_model.manageSubscription(row); }
    Q_INVOKABLE void openWarningLink(int row) { m_model.openWarningLink(row); }
    Q_INVOKABLE void toggleComments(int row) { m_model.toggleComments(row); }
    Q_INVOKABLE void addSubscription();
    Q_INVOKABLE void pingRow(int row, int slot = 0) { m_model.pingRow(row, slot); }
    Q_INVOKABLE void pingSubscription(int row) { m_model.pingSubscription(row); }
    Q_INVOKABLE void tspuSubscription(int row) { m_model.tspuSubscription(row); }
    Q_INVOKABLE void cancelPing(int row) { m_model.cancelPing(row); }
    Q_INVOKABLE void requestInfo(int row, int slot = 0) { m_model.requestInfo(row, slot); }
    Q_INVOKABLE int selectedRow() const { return m_model.selectedRow(); }
    QString pickNote() const { return m_model.pickNote(); }
    int revision() const { return m_revision; }
    Q_INVOKABLE QVariantMap pinnedCard(int row, bool tall) const { return m_model.pinnedCard(row, tall); }
    Q_INVOKABLE int pinnedHeader(int row, bool tall) const { return m_model.pinnedHeader(row, tall); }

signals:
    void pickNoteChanged();
    void revisionChanged();
    // Whoever shows server details opens them for this server.
    void infoRequested(const QString &subscriptionId, const QString &raw);
    void layoutChanged();
    void columnsChanged();

private:
    ServerRows41Model m_model;
    int m_columns = 1;
    int m_revision = 0;
};

} // namespace mirvo
