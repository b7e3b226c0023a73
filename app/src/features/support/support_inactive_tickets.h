#pragma once

// "Archive & closed": the account's archived and closed tickets, each opening its conversation
// read-only (an archived one with "Restore"); the list loads again when that page has gone.

#include "features/support/support_ticket_thread.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mirvo {

struct SupportInactiveTicketsPage {
    QString jwt = {};
    bool russian = false;
    // Shows the ticket's conversation read-only and calls `closed` once it has gone.
    std::function<void(const SupportTicketSummary &ticket, bool allowRestore, std::function<void()> closed)> openThread = {};
};

class SupportInactiveTicketsPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the support tab")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // One map per ticket: id, subject, statusLabel.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    // Loads at once.
    SupportInactiveTicketsPageState(SupportPageServices services, SupportInactiveTicketsPage inputs, QObject *parent = nullptr);

    bool loading() const { return _loading; }
    QString errorText() const { return _error.value_or(QString()); }
    QVariantList rows() const;
    const QList<SupportTicketSummary> &items() const { return _items; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void open(const QString &ticketId);

    QCoro::Task<void> _load();

signals:
    void changed();

private:
    SupportPageServices m_services;
    SupportInactiveTicketsPage m_inputs;
    bool _loading = true;
    std::optional<QString> _error;
    QList<SupportTicketSummary> _items;
};

} // namespace mirvo
