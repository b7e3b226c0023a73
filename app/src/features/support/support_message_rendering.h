#pragma once

// How a support message reads on screen and how its files are reached: the panel's HTML-like
// content as plain text, the time label, whether a file is a picture, its name and where it is
// fetched from (always the panel API's own host, so the token never goes elsewhere), one
// process-wide cache of downloaded bytes, the size check of files about to be sent, and opening
// a downloaded document with the desktop's application for it.

#include "domain/support_ticket.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class ApiClient;
class DesktopLauncher;

// The largest file a support message carries (10 MiB; a file of exactly this size passes).
inline constexpr qint64 supportAttachmentMaxBytes = 10'485'760;

// The two refusals of a message's files: files without text, a file over the limit.
QString supportDescriptionRequiredText(bool russian);
QString supportFileTooLargeText(bool russian);

// Line breaks for <br>, </p> and </div>, other tags dropped, entities decoded, ends trimmed.
QString supportMessagePlainText(const QString &content);
// "hh:mm" for a time of today, else "dd.mm.yyyy hh:mm", in local time.
QString supportMessageTimeLabel(const QDateTime &time, const QDateTime &now = QDateTime::currentDateTime());
bool _isSameLocalDay(const QDateTime &a, const QDateTime &b);

bool supportAttachmentIsImage(const TicketAttachment &attachment);
// The trimmed name, else the last part of the trimmed URL; possibly empty.
QString supportAttachmentDisplayName(const TicketAttachment &attachment);
// "id:…" or "url:…"; empty for an attachment that is never cached.
QString supportTicketAttachmentCacheKey(const TicketAttachment &attachment);
// The path below the API base ("/api" dropped); empty when the attachment names nothing.
QString supportTicketAttachmentRequestPath(const TicketAttachment &attachment);
// The API origin + "/api" + the request path; empty when there is no path.
QString supportTicketAttachmentAbsoluteUrlFor(const TicketAttachment &attachment, const QString &apiBaseUrl);

// The downloaded attachments kept for the life of the process: the most recently opened ones, at
// most this many and this many bytes together. A download larger than the whole budget (one may
// reach 256 MiB) is not kept.
inline constexpr int supportAttachmentCacheEntries = 8;
inline constexpr qint64 supportAttachmentCacheBytes = qint64(32) << 20;

// The bytes of the attachment, from the process-wide cache or downloaded with the token (and then
// kept among the recent ones). StateError "attachment_path_missing" when it names nothing; the download's failures.
QCoro::Task<QByteArray> loadSupportTicketAttachmentBytes(ApiClient &api, TicketAttachment attachment, QString token);
// Forgets every cached attachment (tests).
void clearSupportAttachmentCacheForTests();

// The first path whose file is larger than supportAttachmentMaxBytes. A file whose size cannot
// be read (missing, unreadable) raises FileSystemException naming it.
std::optional<QString> supportOversizedAttachmentPath(const QStringList &paths);

// The name a downloaded attachment is saved under: the last path component of its display
// name, "attachment" when that is empty, "." or "..".
QString supportAttachmentFileName(const TicketAttachment &attachment);
// Files the desktop would run rather than open as a document: programs, installers, scripts,
// launchers and shortcuts, by name or by their first bytes ("#!", ELF).
bool supportAttachmentIsRunnable(const QString &fileName, const QByteArray &bytes);
// Writes `bytes` as `fileName` into the process's private folder of downloads (0700, a fresh
// file each time, never through a link, not executable); answers its path.
QString saveSupportAttachment(const QString &fileName, const QByteArray &bytes);

// A document attachment's tap: downloaded, saved and handed to the desktop's application for
// its type; a runnable file, a failure on the way, or an attachment without id opens its
// address in the browser instead (the browser gets no token). `stillShown` is asked after the
// download; false stops there. False only when the browser, the last resort, did not open it.
QCoro::Task<bool> _openArchive(ApiClient &api, TicketAttachment attachment, QString token,
    std::shared_ptr<DesktopLauncher> launcher, std::function<bool()> stillShown);

} // namespace mirvo
