// Support tickets: lists and unread counts, one ticket, new tickets and replies (JSON or
// multipart), closing with a rating, archiving and restoring with the older panels' request
// forms as fallbacks, and attachment downloads. All authorised.

#include "data/api_client.h"

#include "core/errors.h"
#include "core/text_util.h"

#include <algorithm>

namespace mirvo {

namespace {

// A ticket id placed into a path as one percent-encoded segment. Encoding leaves "." and ".."
// as they are and URL resolution would then climb out of the ticket's path (".." turns a
// ticket PATCH into one of "/client"), so those and the empty id are refused before sending.
QString ticketPath(const QString &ticketId)
{
    if (ticketId.isEmpty() || ticketId == u"." || ticketId == u"..")
        throw ArgumentError(QStringLiteral("Invalid ticket id"), QStringLiteral("ticketId"));
    return QStringLiteral("/client/tickets/") + QString::fromLatin1(QUrl::toPercentEncoding(ticketId));
}

// A missing count, or one that jsonWhole cannot give as a whole number, reads as 0, so a malformed
// answer shows no unread messages instead of failing.
qint64 countOf(const Json &answer)
{
    const Json *count = jsonMember(answer, "count");
    return count ? jsonWhole(*count).value_or(0) : 0;
}

// An error without a status, such as a time-out, matches nothing. The fallbacks below therefore
// run on a server's answer and not on a broken connection.
bool statusIn(const HttpClientError &error, std::initializer_list<int> statuses)
{
    const auto status = error.statusCode();
    return status && std::find(statuses.begin(), statuses.end(), *status) != statuses.end();
}

} // namespace

QCoro::Task<qint64> ApiClient::supportTicketsUnreadCount(QString token)
{
    auto pending = _getClientJsonMap(std::move(token), QStringLiteral("/client/tickets/unread-count"));
    const Json answer = co_await pending;
    co_return countOf(answer);
}

QCoro::Task<SupportTicketListPage> ApiClient::listSupportTickets(QString token)
{
    auto first = _tryGetClientJsonMap(token, QStringLiteral("/client/tickets?includeUnread=1"));
    std::optional<Json> answer = co_await first;
    // The plain list is asked for after a missing route, but also after a network failure or an
    // ended session, which _tryGetClientJsonMap hides. This second request is not shielded, so a
    // lasting problem reaches the caller here.
    if (!answer) {
        auto plain = _getClientJsonMap(token, QStringLiteral("/client/tickets"));
        answer = co_await plain;
    }
    co_return SupportTicketListPage::fromJson(*answer);
}

QCoro::Task<SupportTicketListState> ApiClient::fetchSupportTicketListState(QString token)
{
    auto listing = listSupportTickets(token);
    const SupportTicketListPage page = co_await listing;
    SupportTicketListState state;
    // Archived and closed tickets are left out; fetchInactiveSupportTickets collects those.
    for (const SupportTicketSummary &ticket : page.items)
        if (!ticket.isArchived() && !ticket.isClosed())
            state.tickets.append(ticket);
    // The total comes from the server and is not added up from the tickets kept above, so the two
    // need not agree. A failure here fails the whole state.
    auto unread = supportTicketsUnreadCount(token);
    state.unreadTotal = co_await unread;
    co_return state;
}

QCoro::Task<QList<SupportTicketSummary>> ApiClient::_listSupportTicketsByStatus(QString token, QString status)
{
    // The status goes into the query unencoded. The calls below pass the plain words "archived"
    // and "closed"; a value with reserved characters would need encoding first.
    auto filtered = _tryGetClientJsonMap(token, QStringLiteral("/client/tickets?status=") + status);
    const std::optional<Json> answer = co_await filtered;
    if (answer)
        co_return SupportTicketListPage::fromJson(*answer).items;
    // An older panel without the filter: the whole list, filtered here.
    auto whole = listSupportTickets(token);
    const SupportTicketListPage page = co_await whole;
    QList<SupportTicketSummary> out;
    for (const SupportTicketSummary &ticket : page.items)
        if (ticket.status == status)
            out.append(ticket);
    co_return out;
}

QCoro::Task<QList<SupportTicketSummary>> ApiClient::fetchInactiveSupportTickets(QString token)
{
    auto archivedTask = _listSupportTicketsByStatus(token, QStringLiteral("archived"));
    const QList<SupportTicketSummary> archived = co_await archivedTask;
    auto closedTask = _listSupportTicketsByStatus(token, QStringLiteral("closed"));
    const QList<SupportTicketSummary> closed = co_await closedTask;

    // One entry per id: the place where it was first met, the data of its last appearance.
    QList<SupportTicketSummary> merged;
    // Archived tickets come first. If ticket 7 is in both lists, it keeps its place among the
    // archived ones but takes the data from the closed list.
    for (const SupportTicketSummary &ticket : archived + closed) {
        const auto same = std::find_if(
            merged.begin(), merged.end(), [&](const SupportTicketSummary &t) { return t.id == ticket.id; });
        if (same != merged.end())
            *same = ticket;
        else
            merged.append(ticket);
    }
    // The greatest updatedAt comes first. The stable sort keeps the merged order for tickets with
    // equal times, so the list does not shuffle between reads of the same data.
    std::stable_sort(merged.begin(), merged.end(),
        [](const SupportTicketSummary &a, const SupportTicketSummary &b) { return a.updatedAt > b.updatedAt; });
    co_return merged;
}

QCoro::Task<SupportTicketDetail> ApiClient::getSupportTicket(QString ticketId, QString token)
{
    auto pending = _getClientJsonMap(std::move(token), ticketPath(ticketId));
    const Json answer = co_await pending;
    co_return SupportTicketDetail::fromJson(answer);
}

QCoro::Task<SupportTicketDetail> ApiClient::peekSupportTicket(QString ticketId, QString token)
{
    // Asks the panel not to mark the ticket as read; getSupportTicket sends no such request.
    // Background checks belong here, so that they do not use up the unread state.
    auto pending = _getClientJsonMap(std::move(token), ticketPath(ticketId) + QStringLiteral("?markRead=false"));
    const Json answer = co_await pending;
    co_return SupportTicketDetail::fromJson(answer);
}

QCoro::Task<qint64> ApiClient::_tryTicketUnreadCount(QString token, QString ticketId)
{
    auto pending = _tryGetClientJsonMap(std::move(token), ticketPath(ticketId) + QStringLiteral("/unread-count"));
    const std::optional<Json> answer = co_await pending;
    // 0 stands both for no unread messages and for no usable answer, which is why
    // peekSupportUnreadCount does not trust it alone.
    co_return answer ? countOf(*answer) : 0;
}

QCoro::Task<qint64> ApiClient::peekSupportUnreadCount(QString ticketId, QString token)
{
    auto counted = _tryTicketUnreadCount(token, ticketId);
    const qint64 n = co_await counted;
    // A positive count is final. For 0 the ticket itself is read and its unread messages are
    // counted, which also covers panels without the count route.
    if (n >= 1)
        co_return n;
    qint64 fromPeek = 0;
    try {
        auto peek = peekSupportTicket(ticketId, token);
        const SupportTicketDetail detail = co_await peek;
        fromPeek = detail.unreadSupportCount();
    } catch (const std::exception &) {
        // The count is a hint for a badge; a failed peek shows none.
    }
    co_return fromPeek;
}

QCoro::Task<SupportTicketDetail> ApiClient::createSupportTicket(
    QStringList filePaths, QString message, QString subject, QString token)
{
    const QString path = QStringLiteral("/client/tickets");
    Json answer;
    // Both forms go to the same path. Attachments need multipart; without them the same two values
    // travel as JSON.
    if (!filePaths.isEmpty()) {
        HttpHeaderList fields {{QStringLiteral("subject"), subject}, {QStringLiteral("message"), message}};
        auto pending = _postClientMultipart(std::move(fields), std::move(filePaths), path, std::move(token));
        answer = co_await pending;
    } else {
        Json body = Json::object();
        body["subject"] = toStdString(subject);
        body["message"] = toStdString(message);
        auto pending = _postClientJsonMap(std::move(body), path, std::move(token));
        answer = co_await pending;
    }
    co_return SupportTicketDetail::fromJson(answer);
}

QCoro::Task<void> ApiClient::replySupportTicket(QString content, QStringList filePaths, QString ticketId, QString token)
{
    // Built before the choice of form, so an invalid id fails before the files are read.
    const QString path = ticketPath(ticketId) + QStringLiteral("/messages");
    if (!filePaths.isEmpty()) {
        auto pending = _postClientMultipart(
            {{QStringLiteral("content"), content}}, std::move(filePaths), path, std::move(token));
        // The result is not used, but the answer must still be blank or a JSON object, or
        // _jsonObjectOf throws.
        co_await pending;
    } else {
        Json body = Json::object();
        body["content"] = toStdString(content);
        auto pending = _postClientJsonMap(std::move(body), path, std::move(token));
        co_await pending;
    }
}

QCoro::Task<SupportTicketDetail> ApiClient::closeSupportTicket(
    std::optional<QString> comment, SupportTicketCloseRating rating, QString ticketId, QString token)
{
    Json body = Json::object();
    body["rating"] = toStdString(supportTicketCloseRatingName(rating));
    const QString trimmed = comment ? trimText(*comment) : QString();
    // A missing or blank comment is sent as an explicit null, so the key is present either way.
    body["comment"] = trimmed.isEmpty() ? Json() : Json(toStdString(trimmed));
    auto pending
        = _postClientJsonMap(std::move(body), ticketPath(ticketId) + QStringLiteral("/close"), std::move(token));
    const Json answer = co_await pending;
    co_return SupportTicketDetail::fromJson(answer);
}

QCoro::Task<bool> ApiClient::_patchTicketStatus(QString ticketId, QString status, QString token)
{
    Json body = Json::object();
    body["status"] = toStdString(status);
    try {
        auto patch = _patchClientJsonMap(std::move(body), ticketPath(ticketId), std::move(token));
        co_await patch;
    } catch (const HttpClientError &error) {
        // These statuses are taken to mean that the panel does not accept this PATCH, and false
        // tells the caller to try an older route. Other errors, such as 403 or 500, are passed on
        // because another route would not cure them.
        if (!statusIn(error, {400, 404, 405}))
            throw;
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ApiClient::archiveSupportTicket(QString ticketId, QString token)
{
    auto patched = _patchTicketStatus(ticketId, QStringLiteral("archived"), token);
    if (co_await patched)
        co_return;
    // The token is passed again as the caller gave it. If the PATCH led to a refresh, _authorized
    // finds the replacement through the aliases.
    auto post = _postClientJsonMap(Json::object(), ticketPath(ticketId) + QStringLiteral("/archive"), token);
    co_await post;
}

QCoro::Task<void> ApiClient::unarchiveSupportTicket(QString ticketId, QString token)
{
    // Up to three requests are tried in turn: the PATCH to "open", then /unarchive, then /restore.
    auto patched = _patchTicketStatus(ticketId, QStringLiteral("open"), token);
    if (co_await patched)
        co_return;
    // The last request cannot be awaited inside the catch block, so the handler just sets this
    // flag.
    bool restore = false;
    try {
        auto post = _postClientJsonMap(Json::object(), ticketPath(ticketId) + QStringLiteral("/unarchive"), token);
        co_await post;
    } catch (const HttpClientError &error) {
        // 400 is not in this list, unlike in _patchTicketStatus: a refusal by an existing
        // /unarchive route goes to the caller.
        if (!statusIn(error, {404, 405}))
            throw;
        restore = true;
    }
    if (restore) {
        auto post = _postClientJsonMap(Json::object(), ticketPath(ticketId) + QStringLiteral("/restore"), token);
        co_await post;
    }
}

// Far above what a support ticket's upload carries, so no real attachment is refused.
constexpr qint64 maxAttachmentBytes = qint64(256) << 20;

QCoro::Task<QByteArray> ApiClient::fetchSupportTicketAttachment(QString path, QString token)
{
    QString base = m_baseUrl;
    while (base.endsWith(u'/'))
        base.chop(1);
    // The path is always appended to the base, even when it is a full address itself, so it cannot
    // choose the host by starting with a scheme.
    const QString url = base + (path.startsWith(u'/') ? path : u'/' + path);
    const QUrl target(url);
    const QUrl api(m_baseUrl);
    // The bearer token goes only to the API itself.
    if (!target.isValid() || target.scheme() != api.scheme() || target.host() != api.host()
        || target.port(api.scheme() == u"https" ? 443 : 80) != api.port(api.scheme() == u"https" ? 443 : 80))
        throw StateError(QStringLiteral("attachment_outside_api"));

    AuthorizedCall call = [this, url](QString t) {
        // Starts from the usual limits and widens three of them, since a file can be far larger
        // and slower than a JSON answer. The size bound works out to 256 × 1,048,576 = 268,435,456
        // bytes.
        HttpOptions options = defaultOptions();
        options.receiveTimeout = std::chrono::seconds(60);
        // Attachments are pictures, documents and short videos the panel accepts as uploads.
        options.maxBodyBytes = maxAttachmentBytes;
        options.totalTimeout = std::chrono::minutes(5);
        // The url is already absolute, so resolveApiUrl leaves it alone and the request uses the
        // very address that was compared above.
        return _request("GET", url, bearer(t), std::nullopt, options);
    };
    auto pending = _authorized(std::move(token), std::move(call));
    const HttpResponse response = co_await pending;
    // Unlike the JSON calls, where a blank body is acceptable, an empty attachment is an error, so
    // the caller never saves a file of zero bytes.
    if (response.body.isEmpty())
        throw StateError(QStringLiteral("attachment_empty"));
    co_return response.body;
}

} // namespace mirvo
