#pragma once

// One support ticket as a chat: its messages oldest first, a poll every 15 s while the program is
// in front, the scroll that follows new messages when the user is at the end (and the "Jump to
// latest messages" button when they are not), the sound of a new support reply, the reply
// composer with up to three photos and the diagnostics archive, closing with a rating and
// restoring an archived ticket. The screen reports where its list stands and scrolls when told;
// every rule about it is here.

#include "features/shell/shell_dialogs.h"
#include "domain/support_ticket.h"
#include "features/support/support_ticket_list.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class DesktopLauncher;
class SupportCloseTicketSheetState;
class TunnelChannel;

// What every page the support tab opens takes from it.
struct SupportPageServices : SupportServices {
    const ShellDialogs *dialogs = nullptr; // outlives the pages
    std::shared_ptr<DesktopLauncher> launcher;
    // The window's tunnel, whose state, logs and versions the diagnostics archive takes; unset: a
    // facade of its own, which knows of no running tunnel.
    std::shared_ptr<TunnelChannel> tunnel;
    // Writes the diagnostics archive and answers its path; unset: the support bundle of this
    // machine's logs through `tunnel`.
    std::function<QCoro::Task<QString>()> createSupportZip;
};

// Appends the chosen files' paths to `pending` in their order until it holds three.
void appendSupportPhotos(QStringList &pending, const QList<QUrl> &chosen);
// At most three photos go with a message.
inline constexpr int supportMaxPhotos = 3;

// The duration of an animated scroll over `distance` pixels: 0.35 ms a pixel within 80..220 ms.
int supportThreadScrollDurationMs(double distance);

// One attachment's picture: loading, then shown or failed, once.
class SupportAttachmentThumb : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the thread page")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // The decoded QImage (a variant: the screens only hand it on).
    Q_PROPERTY(QVariant image READ imageValue NOTIFY changed)

public:
    using QObject::QObject;
    bool loading() const { return !m_failed && m_image.isNull(); }
    bool failed() const { return m_failed; }
    QImage image() const { return m_image; }
    QVariant imageValue() const { return m_image; }
    const QByteArray &bytes() const { return m_bytes; }
    void settle(QByteArray bytes, bool failed);

signals:
    void changed();

private:
    QByteArray m_bytes;
    QImage m_image;
    bool m_failed = false;
};

// The inputs of one thread page.
struct SupportTicketThreadPage {
    QString jwt = {};
    QString ticketId = {};
    // A ticket already fetched: shown at once, without a load.
    std::optional<SupportTicketDetail> initialDetail = std::nullopt;
    bool viewOnly = false; // no composer and no Close
    bool allowRestore = false; // Restore while the ticket is archived
    bool russian = false;
};

class SupportTicketThreadPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the support tab")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // One map per message: id, fromSupport, text, time, attachments (index, isImage, name, shown).
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
    Q_PROPERTY(bool composerHidden READ composerHidden NOTIFY changed)
    Q_PROPERTY(bool showRestore READ showRestore NOTIFY changed)
    Q_PROPERTY(bool showClose READ showClose NOTIFY changed)
    // The closed footer stands for the composer (else, while hidden, the view-only line).
    Q_PROPERTY(bool closedFooter READ closedFooter NOTIFY changed)
    Q_PROPERTY(QString closeRatingLabel READ closeRatingLabel NOTIFY changed)
    Q_PROPERTY(QString closeComment READ closeComment NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
    Q_PROPERTY(int pendingPhotoCount READ pendingPhotoCount NOTIFY changed)
    Q_PROPERTY(bool showJumpToLatest READ showJumpToLatest NOTIFY changed)
    Q_PROPERTY(QString replyText READ replyText WRITE setReplyText NOTIFY replyTextChanged)

public:
    // The near-end zone of the list.
    static constexpr double nearBottomPx = 96;

    // Counts itself among the open thread pages, follows the lifecycle, starts the poll while in
    // front, and loads (or shows initialDetail and asks for a jump to the end).
    SupportTicketThreadPageState(SupportPageServices services, SupportTicketThreadPage inputs, QObject *parent = nullptr);
    ~SupportTicketThreadPageState() override;

    QString title() const;
    bool loading() const { return _loading; }
    QString errorText() const { return _error.value_or(QString()); }
    QVariantList messages() const;
    bool composerHidden() const;
    bool showRestore() const;
    bool showClose() const;
    bool closedFooter() const;
    QString closeRatingLabel() const;
    QString closeComment() const;
    bool sending() const { return _sending; }
    bool closing() const { return _closing; }
    int pendingPhotoCount() const { return int(_pendingPhotoPaths.size()); }
    bool showJumpToLatest() const { return _showJumpToLatest; }
    QString replyText() const { return _replyText; }
    void setReplyText(const QString &text);
    const QString &ticketId() const { return m_inputs.ticketId; }
    const std::optional<SupportTicketDetail> &detail() const { return _detail; }
    const QStringList &pendingPhotoPaths() const { return _pendingPhotoPaths; }
    bool polling() const { return _pollTimer && _pollTimer->isActive(); }

    // The list's position: offset from its top and the end of its range; detached when it has
    // no position (not laid out).
    Q_INVOKABLE void reportScroll(double offset, double end);
    Q_INVOKABLE void detachScroll();
    // The screen has laid out what the last change brought (afterFrameWanted): the scroll that
    // waited for it runs.
    Q_INVOKABLE void frameSettled();
    // An animated scroll ended.
    Q_INVOKABLE void scrollFinished();
    // The floating button.
    Q_INVOKABLE void jumpToLatest();

    Q_INVOKABLE void pickPhotos();
    Q_INVOKABLE void addPhotos(const QList<QUrl> &chosen);
    Q_INVOKABLE void sendReply();
    Q_INVOKABLE void confirmSendDiagnostics();
    Q_INVOKABLE void confirmClose();
    Q_INVOKABLE void confirmUnarchive();

    // The picture of a message's attachment, loading from the first ask on.
    Q_INVOKABLE mirvo::SupportAttachmentThumb *thumbnail(int message, int attachment);
    // A picture's tap: the full-screen view once its bytes are there.
    Q_INVOKABLE void openImage(int message, int attachment);
    // A document's tap.
    Q_INVOKABLE void openAttachment(int message, int attachment);

    QCoro::Task<void> _load(bool scrollAfter = false, bool showSpinner = true);
    QCoro::Task<void> _pollRefresh();
    static bool _detailDiffers(const std::optional<SupportTicketDetail> &shown, const SupportTicketDetail &fetched);
    bool _isNearBottom() const;
    void _scrollToBottom(bool animated = true, bool force = false);
    void _onChatScroll();
    void _startPollTimer();
    QCoro::Task<void> _sendReply();
    QCoro::Task<bool> _postReply(QStringList extraFilePaths = {});
    QCoro::Task<void> _confirmSendDiagnostics();
    QCoro::Task<void> _closeWith(SupportTicketCloseRating rating, std::optional<QString> comment);
    QCoro::Task<void> _confirmUnarchive();
    QCoro::Task<void> _openAttachment(TicketAttachment file);

signals:
    void changed();
    void replyTextChanged();
    // A short message for the bar at the bottom of the page.
    void message(const QString &text);
    // Scroll the list to `target`: animated over `durationMs` with an ease-out, at once for 0.
    void scrollTo(double target, int durationMs);
    // Call frameSettled once the change is laid out.
    void afterFrameWanted();
    void photoPickerRequested();
    // Show the sheet; it finishes by itself.
    void closeSheetRequested(mirvo::SupportCloseTicketSheetState *sheet);
    // Show the picture full-screen.
    void imageRequested(const QImage &image, const QString &title);
    // The page is to go (after a restore).
    void leaveRequested();

private:
    enum class AfterFrame { none, jump, animate };

    void onLifecycle(AppLifecycleState state);
    void pollTick();
    void setState(const std::function<void()> &change);
    void afterFrame(AfterFrame what);
    void say(const QString &text);
    QString errorOf(std::exception_ptr error) const;
    const TicketAttachment *attachmentAt(int message, int attachment) const;
    bool closedOrArchived() const;

    SupportPageServices m_services;
    SupportTicketThreadPage m_inputs;

    std::optional<SupportTicketDetail> _detail;
    bool _loading = true;
    std::optional<QString> _error;
    QString _replyText;
    QStringList _pendingPhotoPaths;
    bool _sending = false;
    bool _closing = false;
    std::unique_ptr<ClockTimer> _pollTimer;
    bool _showJumpToLatest = false;

    // The list's position as last reported.
    std::optional<std::pair<double, double>> m_scroll;
    AfterFrame m_afterFrame = AfterFrame::none;
    QHash<QString, SupportAttachmentThumb *> m_thumbs;
    QPointer<SupportCloseTicketSheetState> m_sheet;
};

} // namespace mirvo
