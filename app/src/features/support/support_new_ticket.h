#pragma once

// The "New" page of the support tab: a subject, a message and up to three photos, sent as one
// new ticket; the tab then closes the page and opens the ticket's thread.

#include "features/support/support_ticket_thread.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mirvo {

struct SupportNewTicketPage {
    QString jwt = {};
    bool russian = false;
    // The ticket the panel created.
    std::function<void(const SupportTicketDetail &ticket)> onCreated = {};
};

class SupportNewTicketPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the support tab")
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int photoCount READ photoCount NOTIFY changed)

public:
    SupportNewTicketPageState(SupportPageServices services, SupportNewTicketPage inputs, QObject *parent = nullptr);

    bool submitting() const { return _submitting; }
    QString error() const { return _error.value_or(QString()); }
    int photoCount() const { return int(_photoPaths.size()); }
    const QStringList &photoPaths() const { return _photoPaths; }

    // "Photo": asks the screen for its picker while fewer than three are chosen.
    Q_INVOKABLE void _pickPhotos();
    Q_INVOKABLE void addPhotos(const QList<QUrl> &chosen);
    // "Send".
    Q_INVOKABLE void submit(const QString &subject, const QString &message);

    QCoro::Task<void> _submit(QString subject, QString message);

signals:
    void changed();
    void photoPickerRequested();

private:
    SupportPageServices m_services;
    SupportNewTicketPage m_inputs;
    QStringList _photoPaths;
    bool _submitting = false;
    std::optional<QString> _error;
};

} // namespace mirvo
