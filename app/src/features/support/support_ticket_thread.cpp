/*
 * Runs one ticket's conversation: it loads and polls the ticket, sends replies with photos or a
 * diagnostic archive, closes or restores the ticket and opens its attachments. What the server
 * returns lands in _detail, and the screen reads the properties derived from it after each changed
 * signal. The _loading, _sending and _closing flags hold the poll back while another operation is
 * updating that ticket. Scrolling is a dialogue with the screen, which reports its position and
 * settled frames and receives scroll requests in return. Coroutines guard the page with a
 * QPointer, as it may close during any wait.
 */
#include "features/support/support_ticket_thread.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "data/api_client.h"
#include "diagnostics/m_support_bundle.h"
#include "features/support/support_close_sheet.h"
#include "features/support/support_message_effect.h"
#include "features/support/support_message_rendering.h"
#include "features/support/support_tab.h"
#include "l10n/bilingual.h"
#include "native/tunnel_channel.h"
#include "platform/desktop_launcher.h"
#include "ui/app_user_banners.h"

#include <QFile>
#include <QQmlEngine>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mirvo {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kPollInterval = 15s;

// Used when the services bring no archive maker of their own. The tunnel is held by value, so it
// lives until the archive is written; the caller has to delete the file.
QCoro::Task<QString> machineSupportZip(std::shared_ptr<TunnelChannel> tunnel)
{
    // The archive only reads the logs and the state through it; it starts nothing.
    if (!tunnel)
        tunnel = std::make_shared<TunnelChannel>();
    auto creating = MSupportBundle::createZip(*tunnel);
    const QString path = co_await creating;
    co_return path;
}

} // namespace

void appendSupportPhotos(QStringList &pending, const QList<QUrl> &chosen)
{
    for (const QUrl &url : chosen) {
        // Checked before each photo, so extra ones are dropped rather than the whole choice: with
        // a limit of 3 and 2 pending, choosing 3 more adds only the first. Repeated photos are not
        // filtered out.
        if (pending.size() >= supportMaxPhotos)
            break;
        pending.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    }
}

int supportThreadScrollDurationMs(double distance)
{
    // Allows 0.35 ms per pixel within 80 to 220 ms: 100 px gives 35 and is raised to 80, 400 px
    // gives 140, and 1000 px gives 350 and is cut to 220.
    return int(std::lround(std::clamp(distance * 0.35, 80.0, 220.0)));
}

void SupportAttachmentThumb::settle(QByteArray bytes, bool failed)
{
    m_bytes = std::move(bytes);
    // Decoded in memory within Qt's allocation limit; bytes that are no picture show the
    // warning as a failed download does.
    m_image = failed ? QImage() : QImage::fromData(m_bytes);
    // A failed download leaves a null image, so this one test covers both a download error and
    // bytes that do not decode.
    m_failed = m_image.isNull();
    emit changed();
}

SupportTicketThreadPageState::SupportTicketThreadPageState(
    SupportPageServices services, SupportTicketThreadPage inputs, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_inputs(std::move(inputs))
{
    // Paired with threadPageClosed() in the destructor; the two must stay balanced.
    SupportMessageEffect::threadPageOpened();
    // Without a lifecycle source the page counts as in front and polls.
    bool foreground = true;
    if (m_services.lifecycle) {
        foreground = supportPollsIn(m_services.lifecycle->state());
        connect(m_services.lifecycle, &LifecycleSource::stateChanged, this, &SupportTicketThreadPageState::onLifecycle);
    }
    if (foreground)
        _startPollTimer();
    // A ticket handed over by the opener, such as one just created, is shown at once with no first
    // request; the poll picks up later changes.
    if (m_inputs.initialDetail) {
        _detail = m_inputs.initialDetail;
        _loading = false;
        afterFrame(AfterFrame::jump);
    } else {
        runDetached(_load(), "loading a support ticket");
    }
}

SupportTicketThreadPageState::~SupportTicketThreadPageState()
{
    SupportMessageEffect::threadPageClosed();
    // The timer's callback uses a plain pointer to this page, so it has to stop before the page is
    // gone.
    if (_pollTimer)
        _pollTimer->cancel();
}

void SupportTicketThreadPageState::setState(const std::function<void()> &change)
{
    change();
    emit changed();
}

void SupportTicketThreadPageState::say(const QString &text)
{
    emit message(text);
}

QString SupportTicketThreadPageState::errorOf(std::exception_ptr error) const
{
    return m_services.errorText ? m_services.errorText(error) : QString();
}

QString SupportTicketThreadPageState::title() const
{
    if (_detail)
        return _detail->subject;
    return bilingual(m_inputs.russian, u"Support", u"Поддержка");
}

bool SupportTicketThreadPageState::closedOrArchived() const
{
    // False until a ticket has loaded, so the composer of an ordinary page is not hidden while
    // loading.
    return _detail && (_detail->status == u"closed" || _detail->isArchived());
}

bool SupportTicketThreadPageState::composerHidden() const
{
    return m_inputs.viewOnly || closedOrArchived();
}

bool SupportTicketThreadPageState::showRestore() const
{
    return m_inputs.allowRestore && _detail && _detail->isArchived();
}

bool SupportTicketThreadPageState::showClose() const
{
    // Closing is offered only on an open ticket that the user may act on, and it gives way to the
    // restore action, so the two are not shown together.
    return _detail && _detail->isOpen() && !m_inputs.viewOnly && !showRestore();
}

bool SupportTicketThreadPageState::closedFooter() const
{
    // A ticket that hides the composer for another reason, such as a view-only page over an open
    // ticket, gets no footer.
    return composerHidden() && _detail && _detail->status == u"closed";
}

QString SupportTicketThreadPageState::closeRatingLabel() const
{
    if (!_detail || !_detail->closeRating)
        return {};
    return _supportCloseRatingLabel(*_detail->closeRating, m_inputs.russian);
}

QString SupportTicketThreadPageState::closeComment() const
{
    return _detail && _detail->closeComment ? trimText(*_detail->closeComment) : QString();
}

QVariantList SupportTicketThreadPageState::messages() const
{
    QVariantList out;
    if (!_detail)
        return out;
    // Builds plain maps for the screen on each read. The "index" of an attachment is its position
    // in the message, the same number that attachmentAt() takes.
    for (const SupportTicketMessage &message : _detail->messages) {
        QVariantList attachments;
        for (qsizetype i = 0; i < message.attachments.size(); ++i) {
            const TicketAttachment &attachment = message.attachments[i];
            const QString name = supportAttachmentDisplayName(attachment);
            attachments.append(QVariantMap {
                {QStringLiteral("index"), int(i)},
                {QStringLiteral("isImage"), supportAttachmentIsImage(attachment)},
                {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("archive") : name},
                // A file with neither a name nor an id has nothing to show.
                {QStringLiteral("shown"), !name.isEmpty() || attachment.id.has_value()},
            });
        }
        out.append(QVariantMap {
            {QStringLiteral("id"), message.id},
            {QStringLiteral("fromSupport"), message.isFromSupport()},
            {QStringLiteral("text"), supportMessagePlainText(message.content)},
            {QStringLiteral("time"), supportMessageTimeLabel(message.createdAt)},
            {QStringLiteral("attachments"), attachments},
        });
    }
    return out;
}

void SupportTicketThreadPageState::setReplyText(const QString &text)
{
    // Equal text emits nothing, so an input field that writes back the value it was just given
    // does not start a loop.
    if (text == _replyText)
        return;
    _replyText = text;
    emit replyTextChanged();
}

// ---- loading and polling

QCoro::Task<void> SupportTicketThreadPageState::_load(bool scrollAfter, bool showSpinner)
{
    // Fetches the whole ticket and replaces _detail. The flags decide the scroll afterwards:
    // scrollAfter glides to the end, as after a reply; a spinner load jumps there; with neither,
    // the position is left alone.
    QPointer<SupportTicketThreadPageState> self(this);
    if (showSpinner)
        setState([&] {
            _loading = true;
            _error.reset();
        });
    std::exception_ptr failure;
    try {
        auto fetching = m_services.api->getSupportTicket(m_inputs.ticketId, m_inputs.jwt);
        SupportTicketDetail fetched = co_await fetching;
        if (!self)
            co_return;
        setState([&] {
            // The move happens inside setState(), so the new ticket and the end of loading reach
            // the screen with a single signal.
            _detail = std::move(fetched);
            _loading = false;
        });
        if (scrollAfter)
            afterFrame(AfterFrame::animate);
        else if (showSpinner)
            afterFrame(AfterFrame::jump);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const QString text = errorOf(failure);
    // _detail is not touched, so a ticket loaded earlier survives a failed reload.
    setState([&] {
        _loading = false;
        _error = text;
    });
}

void SupportTicketThreadPageState::_startPollTimer()
{
    // One timer object is made on first use and started again whenever the page returns to the
    // front.
    if (!_pollTimer)
        _pollTimer = m_services.clock->makeTimer();
    _pollTimer->startPeriodic(kPollInterval, [this] { pollTick(); });
}

void SupportTicketThreadPageState::pollTick()
{
    // A load, a reply and a close each bring their own newer ticket, and a poll answered in
    // between could put an older one over it. The skipped tick is not made up; the next one
    // follows at the usual interval.
    if (_loading || _sending || _closing)
        return;
    runDetached(_pollRefresh(), "polling a support ticket");
}

void SupportTicketThreadPageState::onLifecycle(AppLifecycleState state)
{
    const bool foreground = supportPollsIn(state);
    // Moves between resumed and inactive do not change the answer, so they neither restart the
    // timer nor cause an extra poll.
    if (foreground == polling())
        return;
    if (foreground) {
        _startPollTimer();
        // The restarted timer would wait a full 15 s, so one poll runs at once on coming back.
        pollTick();
    } else {
        _pollTimer->cancel();
    }
}

// A cheap comparison that decides whether a poll has anything to show. Message texts are not
// compared: an edit to an older message is noticed only if updatedAt or another compared field
// moves with it.
bool SupportTicketThreadPageState::_detailDiffers(
    const std::optional<SupportTicketDetail> &shown, const SupportTicketDetail &fetched)
{
    if (!shown)
        return true;
    if (shown->status != fetched.status || shown->closeRating != fetched.closeRating
        || shown->closeComment != fetched.closeComment || shown->closedAt != fetched.closedAt
        || shown->updatedAt != fetched.updatedAt || shown->messages.size() != fetched.messages.size())
        return true;
    if (shown->messages.isEmpty())
        return false;
    // Both lists have the same length here and are not empty, so last() is valid on each. This
    // catches a last message that was replaced while the count stayed the same.
    return shown->messages.last().id != fetched.messages.last().id;
}

QCoro::Task<void> SupportTicketThreadPageState::_pollRefresh()
{
    QPointer<SupportTicketThreadPageState> self(this);
    std::optional<SupportTicketDetail> fetched;
    try {
        auto fetching = m_services.api->getSupportTicket(m_inputs.ticketId, m_inputs.jwt);
        fetched = co_await fetching;
    } catch (const std::exception &) {
        // A failed poll changes nothing; the next tick tries again.
        co_return;
    }
    // self is tested first, because _detail belongs to the page and may be gone after the wait.
    if (!self || !_detailDiffers(_detail, *fetched))
        co_return;
    // Worked out before _detail is replaced below, since both the sound check and the scroll need
    // the old messages.
    const bool grown = _detail && _detail->messages.size() < fetched->messages.size();
    if (grown) {
        QSet<QString> shownIds;
        for (const SupportTicketMessage &message : _detail->messages)
            shownIds.insert(message.id);
        // The sound is for new messages from support only. With a and b shown and a, b and c
        // fetched, it plays if c came from support and stays silent if c is the user's own,
        // perhaps sent from another device.
        const bool supportAnswered = std::any_of(fetched->messages.cbegin(), fetched->messages.cend(),
            [&](const SupportTicketMessage &message) { return !shownIds.contains(message.id) && message.isFromSupport(); });
        if (supportAnswered)
            runDetached(SupportMessageEffect::playFromThreadPoll(), "playing the support reply sound");
    }
    const bool near = _isNearBottom();
    setState([&] {
        _detail = std::move(fetched);
        // A reader who has scrolled up is not pulled away from the text; the button offers the way
        // down instead.
        if (grown && !near)
            _showJumpToLatest = true;
    });
    // Nearness was judged before the new messages took their room: the scroll follows them
    // however tall they are.
    if (grown && near)
        afterFrame(AfterFrame::animate);
}

// ---- scrolling

void SupportTicketThreadPageState::reportScroll(double offset, double end)
{
    // Holds the latest offset and the furthest offset that the view can reach. Each report also
    // checks whether the user has arrived at the bottom by hand.
    m_scroll = std::pair(offset, end);
    _onChatScroll();
}

void SupportTicketThreadPageState::detachScroll()
{
    // With no view attached, _isNearBottom() answers true and _scrollToBottom() does nothing.
    m_scroll.reset();
}

bool SupportTicketThreadPageState::_isNearBottom() const
{
    // An unknown position counts as the bottom, so messages arriving before the view has reported
    // ask for a scroll rather than showing the button.
    if (!m_scroll)
        return true;
    const double distance = m_scroll->second - m_scroll->first;
    // A distance that is not a number counts as far away, so the page does not scroll on a broken
    // measurement.
    return !std::isnan(distance) && distance <= nearBottomPx;
}

void SupportTicketThreadPageState::_onChatScroll()
{
    if (_showJumpToLatest && _isNearBottom())
        setState([&] { _showJumpToLatest = false; });
}

void SupportTicketThreadPageState::afterFrame(AfterFrame what)
{
    // Holds one request, and a later one replaces an earlier one that has not run. The scroll
    // waits for the frame because the end of the list is known only after the new messages have
    // been laid out.
    m_afterFrame = what;
    emit afterFrameWanted();
}

void SupportTicketThreadPageState::frameSettled()
{
    // The request is cleared as it is read, so further settled frames do not scroll again.
    const AfterFrame what = std::exchange(m_afterFrame, AfterFrame::none);
    switch (what) {
    case AfterFrame::none:
        break;
    case AfterFrame::jump:
        _scrollToBottom(false, true);
        break;
    case AfterFrame::animate:
        _scrollToBottom(true, true);
        break;
    }
}

void SupportTicketThreadPageState::_scrollToBottom(bool animated, bool force)
{
    if (!m_scroll)
        return;
    if (!force && !_isNearBottom())
        return;
    const auto [offset, end] = *m_scroll;
    const double distance = end - offset;
    // Written as a negation so that NaN is turned away too. With 0.4 px left there is nothing
    // worth scrolling; with 1 px or more the scroll goes ahead.
    if (!(distance >= 1))
        return;
    if (animated) {
        // While gliding, the button stays until the screen reports the end through
        // scrollFinished(); a jump has no such end and hides it right below.
        emit scrollTo(end, supportThreadScrollDurationMs(distance));
        return;
    }
    emit scrollTo(end, 0);
    if (_showJumpToLatest)
        setState([&] { _showJumpToLatest = false; });
}

void SupportTicketThreadPageState::scrollFinished()
{
    if (_showJumpToLatest)
        setState([&] { _showJumpToLatest = false; });
}

void SupportTicketThreadPageState::jumpToLatest()
{
    _scrollToBottom(true, true);
}

// ---- the composer

void SupportTicketThreadPageState::pickPhotos()
{
    // Nothing may be added during a send, because a successful one clears the pending photos.
    if (_sending || _pendingPhotoPaths.size() >= supportMaxPhotos)
        return;
    emit photoPickerRequested();
}

void SupportTicketThreadPageState::addPhotos(const QList<QUrl> &chosen)
{
    if (chosen.isEmpty())
        return;
    // The limit is applied while appending, so a picker that returns too many photos is harmless.
    setState([&] { appendSupportPhotos(_pendingPhotoPaths, chosen); });
}

void SupportTicketThreadPageState::sendReply()
{
    // Stops a second press from posting the reply twice; _sendReply() raises the flag before its
    // first wait.
    if (_sending)
        return;
    runDetached(_sendReply(), "sending a support reply");
}

QCoro::Task<void> SupportTicketThreadPageState::_sendReply()
{
    QPointer<SupportTicketThreadPageState> self(this);
    setState([&] { _sending = true; });
    std::exception_ptr failure;
    try {
        auto posting = _postReply();
        co_await posting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The error is told before the flag drops, and the flag drops after a failure as well, so that
    // the user can try again.
    if (failure)
        say(errorOf(failure));
    setState([&] { _sending = false; });
}

// Shared by plain replies and the diagnostic archive. False means nothing was posted, true that
// the server accepted the reply; a failed request leaves as an exception for the caller to report.
QCoro::Task<bool> SupportTicketThreadPageState::_postReply(QStringList extraFilePaths)
{
    QPointer<SupportTicketThreadPageState> self(this);
    const QString text = trimText(_replyText);
    if (text.isEmpty()) {
        // An empty composer is ignored without a word, but files without text get a hint that a
        // description is needed.
        if (!_pendingPhotoPaths.isEmpty() || !extraFilePaths.isEmpty())
            say(supportDescriptionRequiredText(m_inputs.russian));
        co_return false;
    }
    // Checked again here because a poll may have brought in the closed state after the user began
    // to write.
    if (closedOrArchived())
        co_return false;
    const QStringList paths = extraFilePaths + _pendingPhotoPaths;
    // One file that is too large stops the whole reply before any upload; the text and the photos
    // stay in place for another try.
    if (supportOversizedAttachmentPath(paths)) {
        say(supportFileTooLargeText(m_inputs.russian));
        co_return false;
    }
    auto posting = m_services.api->replySupportTicket(text, paths, m_inputs.ticketId, m_inputs.jwt);
    co_await posting;
    // The reply has been accepted even if the page has closed since, so the result is still true.
    if (!self)
        co_return true;
    // Cleared only after the post has succeeded, so a failure loses neither the text nor the
    // photos.
    _pendingPhotoPaths.clear();
    setReplyText(QString());
    emit changed();
    // _load() handles its own failures, so a reload that fails is not reported as a reply that
    // failed.
    auto reloading = _load(true, false);
    co_await reloading;
    co_return true;
}

void SupportTicketThreadPageState::confirmSendDiagnostics()
{
    if (_sending)
        return;
    runDetached(_confirmSendDiagnostics(), "sending the support archive");
}

QCoro::Task<void> SupportTicketThreadPageState::_confirmSendDiagnostics()
{
    QPointer<SupportTicketThreadPageState> self(this);
    // A local copy, so the texts below stay in one language even if the inputs change during the
    // waits.
    const bool russian = m_inputs.russian;
    // The text is required before the question is asked, so the user does not agree to an archive
    // that _postReply() would then refuse to send.
    if (trimText(_replyText).isEmpty()) {
        say(supportDescriptionRequiredText(russian));
        co_return;
    }
    if (closedOrArchived())
        co_return;
    bool confirmed = false;
    // With no dialogs attached the answer stays no: logs are not collected without the user's
    // consent.
    if (m_services.dialogs && m_services.dialogs->show) {
        ShellDialog dialog;
        dialog.title = bilingual(russian, u"Send diagnostic info?", u"Отправить тех. информацию?");
        dialog.text = bilingual(russian,
            u"A ZIP archive (mSupport) with system info and app logs will be attached to your message. Support can use it to diagnose issues.",
            u"К сообщению будет приложен ZIP-архив mSupport с параметрами системы и журналами приложения. Это поможет поддержке разобраться с проблемой.");
        dialog.cancelLabel = bilingual(russian, u"Cancel", u"Отмена");
        dialog.confirmLabel = bilingual(russian, u"Send", u"Отправить");
        auto asking = m_services.dialogs->show(std::move(dialog));
        confirmed = co_await asking;
    }
    if (!confirmed || !self)
        co_return;
    setState([&] { _sending = true; });
    say(bilingual(russian, u"Preparing support archive…", u"Подготовка архива для поддержки…"));
    QString zip;
    std::exception_ptr failure;
    try {
        auto creating = m_services.createSupportZip ? m_services.createSupportZip() : machineSupportZip(m_services.tunnel);
        zip = co_await creating;
        // If the page closed while the archive was being made, nothing is posted, but the file is
        // still deleted below.
        if (self) {
            auto posting = _postReply({zip});
            co_await posting;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The archive holds the user's logs: it never stays behind, whatever happened.
    if (!zip.isEmpty())
        QFile::remove(zip);
    if (!self)
        co_return;
    if (failure) {
        bool stateError = false;
        try {
            // Rethrown to learn its type: a StateError gets the sentence about the archive,
            // anything else the usual error text.
            std::rethrow_exception(failure);
        } catch (const StateError &) {
            stateError = true;
        } catch (...) {
        }
        say(stateError ? bilingual(russian, u"Could not create the support archive.", u"Не удалось создать архив для поддержки.")
                       : errorOf(failure));
    }
    setState([&] { _sending = false; });
}

// ---- closing and restoring

void SupportTicketThreadPageState::confirmClose()
{
    // Ignored while a close is running or a sheet is up, so that the ticket is not closed twice.
    if (_closing || m_sheet)
        return;
    auto *sheet = new SupportCloseTicketSheetState(m_inputs.russian, this);
    m_sheet = sheet;
    connect(sheet, &SupportCloseTicketSheetState::finished, this, [this, sheet] {
        // The sheet is still emitting its signal here, so deletion is put off to the event loop;
        // that also keeps it alive for reading the result on the next line.
        sheet->deleteLater();
        const std::optional<SupportCloseTicketResult> result = sheet->result();
        // A sheet dismissed without a result leaves the ticket open.
        if (result)
            runDetached(_closeWith(result->rating, result->comment), "closing a support ticket");
    });
    emit closeSheetRequested(sheet);
}

QCoro::Task<void> SupportTicketThreadPageState::_closeWith(SupportTicketCloseRating rating, std::optional<QString> comment)
{
    QPointer<SupportTicketThreadPageState> self(this);
    setState([&] { _closing = true; });
    std::exception_ptr failure;
    try {
        auto closing = m_services.api->closeSupportTicket(comment, rating, m_inputs.ticketId, m_inputs.jwt);
        const SupportTicketDetail answer = co_await closing;
        if (!self)
            co_return;
        // The answer is merged into the ticket on screen rather than replacing it; it is used as
        // it stands only if no ticket has loaded yet.
        setState([&] { _detail = _detail ? _detail->mergeCloseResult(answer) : answer; });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        say(errorOf(failure));
    // Lowered after a failure too, which lets the poll go on and the user try again.
    setState([&] { _closing = false; });
}

void SupportTicketThreadPageState::confirmUnarchive()
{
    runDetached(_confirmUnarchive(), "restoring a support ticket");
}

QCoro::Task<void> SupportTicketThreadPageState::_confirmUnarchive()
{
    QPointer<SupportTicketThreadPageState> self(this);
    auto asking = _confirmSupportUnarchive(m_services.dialogs, m_inputs.russian);
    const bool confirmed = co_await asking;
    // A dismissed question, a missing dialog service and a closed page all end here without a
    // request.
    if (!confirmed || !self)
        co_return;
    std::exception_ptr failure;
    try {
        auto restoring = m_services.api->unarchiveSupportTicket(m_inputs.ticketId, m_inputs.jwt);
        co_await restoring;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // On success the page asks to be left, which the support tab answers by closing it; after a
    // failure it stays open with the message.
    if (failure)
        say(errorOf(failure));
    else
        emit leaveRequested();
}

// ---- attachments

const TicketAttachment *SupportTicketThreadPageState::attachmentAt(int message, int attachment) const
{
    // Positions come from the screen and may be out of date after a poll, so both are checked. The
    // pointer returned leads into _detail and is valid only until that is replaced; work that
    // waits must copy the attachment.
    if (!_detail || message < 0 || message >= _detail->messages.size())
        return nullptr;
    const QList<TicketAttachment> &files = _detail->messages[message].attachments;
    if (attachment < 0 || attachment >= files.size())
        return nullptr;
    return &files[attachment];
}

SupportAttachmentThumb *SupportTicketThreadPageState::thumbnail(int message, int attachment)
{
    const TicketAttachment *file = attachmentAt(message, attachment);
    if (!file)
        return nullptr;
    // Keyed by the message's id rather than its position, so a thumbnail survives a poll that
    // changes the list: the second file of message "m7" is "m7/1".
    const QString key = _detail->messages[message].id + u'/' + QString::number(attachment);
    if (SupportAttachmentThumb *known = m_thumbs.value(key))
        return known;
    auto *thumb = new SupportAttachmentThumb(this);
    // Handed to the screen, kept by the page.
    QQmlEngine::setObjectOwnership(thumb, QQmlEngine::CppOwnership);
    // Filed before the download starts, so that repeated calls for the same picture share one
    // object and one request.
    m_thumbs.insert(key, thumb);
    // Everything the coroutine needs comes in as parameters, which are copied into its frame.
    // Captures would live in the lambda object, which is destroyed when this method returns, while
    // the download may still be running.
    auto load = [](QPointer<SupportAttachmentThumb> thumb, ApiClient *api, TicketAttachment file, QString token) -> QCoro::Task<void> {
        QByteArray bytes;
        bool failed = false;
        try {
            auto loading = loadSupportTicketAttachmentBytes(*api, std::move(file), std::move(token));
            bytes = co_await loading;
        } catch (const std::exception &) {
            failed = true;
        }
        // The thumbnail belongs to the page and goes with it; a download that ends later drops its
        // bytes.
        if (thumb)
            thumb->settle(std::move(bytes), failed);
    };
    runDetached(load(thumb, m_services.api, *file, m_inputs.jwt), "loading a support picture");
    return thumb;
}

void SupportTicketThreadPageState::openImage(int message, int attachment)
{
    const TicketAttachment *file = attachmentAt(message, attachment);
    const QString key = file ? _detail->messages[message].id + u'/' + QString::number(attachment) : QString();
    const SupportAttachmentThumb *thumb = m_thumbs.value(key);
    // Opens only a picture that has already been decoded; a tap during the download or after a
    // failure does nothing and starts no new request.
    if (!thumb || thumb->image().isNull())
        return;
    emit imageRequested(thumb->image(), supportAttachmentDisplayName(*file));
}

void SupportTicketThreadPageState::openAttachment(int message, int attachment)
{
    const TicketAttachment *file = attachmentAt(message, attachment);
    if (!file || !m_services.launcher)
        return;
    // The attachment is copied into the coroutine, because a poll may replace _detail while the
    // file is being fetched.
    runDetached(_openAttachment(*file), "opening a support attachment");
}

QCoro::Task<void> SupportTicketThreadPageState::_openAttachment(TicketAttachment file)
{
    QPointer<SupportTicketThreadPageState> self(this);
    // Lets the helper ask whether this page still exists without holding a plain pointer to it.
    std::function<bool()> stillShown = [self] { return !self.isNull(); };
    const bool opened = co_await _openArchive(*m_services.api, file, m_inputs.jwt, m_services.launcher, stillShown);
    // Once the page has closed, a failure is no longer announced.
    if (!opened && self)
        showAppUserBanner(AppUserMessageKind::error,
            bilingual(self->m_inputs.russian, u"Could not open link", u"Не удалось открыть ссылку"));
}

} // namespace mirvo
