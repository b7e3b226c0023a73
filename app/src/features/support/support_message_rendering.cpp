/*
 * Turns a ticket message into display text and brings its attachments from the panel to the
 * desktop. An attachment's id and URL give a cache key and a request path; loading looks in the
 * cache by key, else downloads by path and keeps the bytes. _openArchive() chains loading, the
 * file name, the runnable check and the save, with the browser as its fallback. The cache and the
 * download folder are process-wide statics without a lock, so callers must stay on one thread.
 */
#include "features/support/support_message_rendering.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "core/two_digits.h"
#include "data/api_client.h"
#include "l10n/bilingual.h"
#include "platform/desktop_launcher.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mirvo {

namespace {

// Copies the text between the matches and puts the code point spelled by group 1 in place of each
// match: "65" in base 10 and "41" in base 16 both give "A". A number that overflows or lies above
// 0x10FFFF leaves the reference as it was written.
QString replaceCodePoints(const QString &text, const QRegularExpression &pattern, int base)
{
    QString out;
    qsizetype last = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        bool ok = false;
        const qulonglong code = match.captured(1).toULongLong(&ok, base);
        if (ok && code <= 0x10FFFF) {
            const char32_t c = char32_t(code);
            out += QString::fromUcs4(&c, 1);
        } else {
            out += match.captured(0);
        }
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// The attachments opened last, most recent first, within supportAttachmentCacheEntries and
// supportAttachmentCacheBytes together; one larger than the whole budget is not kept.
class AttachmentBytesCache {
public:
    // The bytes kept for `key`, which become the most recently used.
    std::optional<QByteArray> find(const QString &key)
    {
        const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.key == key; });
        if (found == m_entries.end())
            return std::nullopt;
        // Moves the hit to the front and keeps the order of the others: a hit on C in A, B, C
        // gives C, A, B. Afterwards `found` points at another entry, so the bytes are read from
        // the front.
        std::rotate(m_entries.begin(), found, found + 1);
        return m_entries.front().bytes;
    }

    void keep(const QString &key, const QByteArray &bytes)
    {
        // Removing the old entry first keeps one entry per key and counts its size once. It comes
        // before the size check, so a new version too large to keep still drops the old bytes.
        forget(key);
        if (bytes.size() > supportAttachmentCacheBytes)
            return;
        m_entries.insert(m_entries.begin(), Entry {key, bytes});
        m_bytes += bytes.size();
        // Evicts from the least recently used end. With 20 MiB in front of 10 MiB, adding 5 MiB
        // makes 35, so the 10 go and 25 remain. The new entry itself stays, since alone it is
        // within both limits.
        while (qsizetype(m_entries.size()) > supportAttachmentCacheEntries || m_bytes > supportAttachmentCacheBytes) {
            m_bytes -= m_entries.back().bytes.size();
            m_entries.pop_back();
        }
    }

    void clear()
    {
        m_entries.clear();
        m_bytes = 0;
    }

private:
    struct Entry {
        QString key;
        QByteArray bytes;
    };

    void forget(const QString &key)
    {
        const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.key == key; });
        if (found == m_entries.end())
            return;
        // The size is taken off before the erase, which invalidates `found`.
        m_bytes -= found->bytes.size();
        m_entries.erase(found);
    }

    std::vector<Entry> m_entries;
    // The sum of the sizes of all entries; each insertion and removal must change both together,
    // or eviction works from a wrong total.
    qint64 m_bytes = 0;
};

AttachmentBytesCache &_attachmentBytesCache()
{
    static AttachmentBytesCache cache;
    return cache;
}

} // namespace

QString supportDescriptionRequiredText(bool russian)
{
    return bilingual(russian, u"Enter a message. Attachments require a description.",
        u"Напишите текст сообщения. Вложения без описания не отправляются.");
}

QString supportFileTooLargeText(bool russian)
{
    return bilingual(russian, u"File exceeds 10 MB. Choose another one.", u"Файл больше 10 МБ. Выберите другой.");
}

QString supportMessagePlainText(const QString &content)
{
    if (content.isEmpty())
        return content;
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression decimal(QStringLiteral("&#(\\d+);"));
    static const QRegularExpression hex(QStringLiteral("&#x([0-9a-fA-F]+);"));
    QString text = content;
    // Line breaks are made before the tags are removed, because the tag pattern would swallow them
    // too. Entities come after the tags, so an escaped "&lt;b&gt;" is shown as "<b>" instead of
    // being dropped as markup.
    text.replace(br, QStringLiteral("\n"));
    text.replace(QStringLiteral("</p>"), QStringLiteral("\n"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("</div>"), QStringLiteral("\n"), Qt::CaseInsensitive);
    text.remove(tag);
    // In this order: what "&amp;" turns into is decoded by the steps after it, not by "&nbsp;".
    static const std::pair<const char16_t *, const char16_t *> entities[] = {{u"&nbsp;", u" "}, {u"&amp;", u"&"},
        {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&quot;", u"\""}, {u"&#39;", u"'"}, {u"&apos;", u"'"}};
    for (const auto &[entity, plain] : entities)
        text.replace(QString::fromUtf16(entity), QString::fromUtf16(plain));
    // Numeric references come after the named ones, so "&amp;#65;" first becomes "&#65;" and then
    // "A".
    text = replaceCodePoints(text, decimal, 10);
    text = replaceCodePoints(text, hex, 16);
    return trimText(text);
}

bool _isSameLocalDay(const QDateTime &a, const QDateTime &b)
{
    // Both times are converted before their dates are compared, since the day depends on the zone:
    // 23:30 UTC on the 1st is already 01:30 on the 2nd at UTC+2.
    return a.toLocalTime().date() == b.toLocalTime().date();
}

QString supportMessageTimeLabel(const QDateTime &time, const QDateTime &now)
{
    const QDateTime local = time.toLocalTime();
    const QString hm = _two(local.time().hour()) + u':' + _two(local.time().minute());
    if (_isSameLocalDay(time, now))
        return hm;
    const QDate date = local.date();
    return _two(date.day()) + u'.' + _two(date.month()) + u'.' + QString::number(date.year()) + u' ' + hm;
}

bool supportAttachmentIsImage(const TicketAttachment &attachment)
{
    // One clue is enough, tried in the order kind, MIME type, file ending; a file of kind "image"
    // counts as a picture whatever its name says.
    if (attachment.kind && attachment.kind->toLower() == u"image")
        return true;
    if (attachment.mime.toLower().startsWith(u"image/"))
        return true;
    const QString name = (attachment.name ? *attachment.name : attachment.url).toLower();
    for (const char16_t *ending : {u".jpg", u".jpeg", u".png", u".webp", u".heic", u".heif"}) {
        if (name.endsWith(QString::fromUtf16(ending)))
            return true;
    }
    return false;
}

QString supportAttachmentDisplayName(const TicketAttachment &attachment)
{
    const QString name = attachment.name ? trimText(*attachment.name) : QString();
    if (!name.isEmpty())
        return name;
    const QString url = trimText(attachment.url);
    if (url.isEmpty())
        return {};
    // Without a slash lastIndexOf() gives -1, so the whole URL is the name; a URL that ends in a
    // slash gives an empty one.
    return url.mid(url.lastIndexOf(u'/') + 1);
}

QString supportTicketAttachmentCacheKey(const TicketAttachment &attachment)
{
    const QString id = attachment.id ? trimText(*attachment.id) : QString();
    // The id goes before the URL, so the same attachment is found again even when its URL differs.
    // The prefixes keep an id and a URL with the same text apart.
    if (!id.isEmpty())
        return QStringLiteral("id:") + id;
    const QString url = trimText(attachment.url);
    if (!url.isEmpty())
        return QStringLiteral("url:") + url;
    return {};
}

QString supportTicketAttachmentRequestPath(const TicketAttachment &attachment)
{
    // Here the URL goes before the id, the reverse of the cache key; the id only builds a path
    // when there is no URL.
    const QString url = trimText(attachment.url);
    if (!url.isEmpty()) {
        if (url.startsWith(u"http://") || url.startsWith(u"https://")) {
            // Only the path: the file is fetched from the API's own host whatever host is named.
            QString path = QUrl(url).path();
            // Four characters are "/api" without the slash after it, so "/api/files/7" becomes
            // "/files/7" and still starts with a slash.
            if (path.startsWith(u"/api/"))
                path.remove(0, 4);
            return path;
        }
        if (url.startsWith(u"/api/"))
            return url.mid(4);
        if (url.startsWith(u'/'))
            return url;
        return u'/' + url;
    }
    const QString id = attachment.id ? trimText(*attachment.id) : QString();
    if (!id.isEmpty())
        return QStringLiteral("/client/tickets/attachments/") + id;
    return {};
}

QString supportTicketAttachmentAbsoluteUrlFor(const TicketAttachment &attachment, const QString &apiBaseUrl)
{
    const QString path = supportTicketAttachmentRequestPath(attachment);
    if (path.isEmpty())
        return {};
    QString base = apiBaseUrl;
    while (base.endsWith(u'/'))
        base.chop(1);
    // Keeps only scheme, host and port. A base that itself ends in "/api" therefore does not lead
    // to "/api/api", and a user name or password in the base does not reach the browser.
    const QString origin = QUrl(base).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                                   | QUrl::RemoveUserInfo)
                               .toString();
    return origin + QStringLiteral("/api") + (path.startsWith(u'/') ? path : u'/' + path);
}

// The attachment and the token are taken by value, so they live in the coroutine across the
// download; `api` is a reference and must outlive the task. A cache hit needs neither the token
// nor the network.
QCoro::Task<QByteArray> loadSupportTicketAttachmentBytes(ApiClient &api, TicketAttachment attachment, QString token)
{
    const QString key = supportTicketAttachmentCacheKey(attachment);
    if (!key.isEmpty()) {
        if (std::optional<QByteArray> cached = _attachmentBytesCache().find(key))
            co_return QByteArray(std::move(*cached));
    }
    const QString path = supportTicketAttachmentRequestPath(attachment);
    if (path.isEmpty())
        throw StateError(QStringLiteral("attachment_path_missing"));
    auto fetching = api.fetchSupportTicketAttachment(path, std::move(token));
    const QByteArray bytes = co_await fetching;
    if (!key.isEmpty())
        _attachmentBytesCache().keep(key, bytes);
    co_return bytes;
}

void clearSupportAttachmentCacheForTests()
{
    _attachmentBytesCache().clear();
}

std::optional<QString> supportOversizedAttachmentPath(const QStringList &paths)
{
    // Stops at the first file over the limit, so the paths after it are not measured and cannot
    // raise an error.
    for (const QString &path : paths) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path.toStdString(), error);
        if (error)
            throw FileSystemException(QStringLiteral("Cannot read the file ") + path + QStringLiteral(": ")
                + QString::fromStdString(error.message()));
        // Strictly larger: 10485760 bytes pass, 10485761 do not.
        if (size > std::uintmax_t(supportAttachmentMaxBytes))
            return path;
    }
    return std::nullopt;
}

QString supportAttachmentFileName(const TicketAttachment &attachment)
{
    const QString display = supportAttachmentDisplayName(attachment);
    // Cuts at whichever separator comes last, so "../../a.txt" and "x\a.txt" both give "a.txt".
    // saveSupportAttachment() joins the result to its folder, where a leftover "../" would lead
    // out of it. With no separator both searches give -1 and the name stays whole.
    const QString name = display.mid(std::max(display.lastIndexOf(u'/'), display.lastIndexOf(u'\\')) + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return QStringLiteral("attachment");
    return name;
}

bool supportAttachmentIsRunnable(const QString &fileName, const QByteArray &bytes)
{
    // The first bytes count whatever the name is, so a "notes.txt" that starts with "#!" is
    // runnable. The ELF literal is split because "E" is a hex digit and would otherwise be read as
    // part of the \x7f escape.
    if (bytes.startsWith("#!") || bytes.startsWith("\x7f" "ELF"))
        return true;
    static const QStringList runnable = {QStringLiteral(".desktop"), QStringLiteral(".sh"), QStringLiteral(".bash"),
        QStringLiteral(".zsh"), QStringLiteral(".csh"), QStringLiteral(".ksh"), QStringLiteral(".fish"),
        QStringLiteral(".run"), QStringLiteral(".bin"), QStringLiteral(".appimage"), QStringLiteral(".deb"),
        QStringLiteral(".rpm"), QStringLiteral(".snap"), QStringLiteral(".flatpak"), QStringLiteral(".flatpakref"),
        QStringLiteral(".flatpakrepo"), QStringLiteral(".jar"), QStringLiteral(".py"), QStringLiteral(".pl"),
        QStringLiteral(".rb"), QStringLiteral(".so"), QStringLiteral(".exe"), QStringLiteral(".msi"),
        QStringLiteral(".bat"), QStringLiteral(".cmd"), QStringLiteral(".com"), QStringLiteral(".scr"),
        QStringLiteral(".ps1"), QStringLiteral(".vbs"), QStringLiteral(".lnk"), QStringLiteral(".url")};
    const QString lower = fileName.toLower();
    // Only the end of the name matters: "report.pdf.sh" matches, "setup.sh.txt" does not.
    for (const QString &ending : runnable) {
        if (lower.endsWith(ending))
            return true;
    }
    return false;
}

QString saveSupportAttachment(const QString &fileName, const QByteArray &bytes)
{
    // One private folder per process (0700, a random name), so no other user can plant or swap
    // the file between its writing and its opening.
    static std::unique_ptr<QTemporaryDir> folder;
    // The folder is reused until it has vanished or the temporary path has changed. Replacing the
    // pointer destroys the old QTemporaryDir, which deletes its folder with the earlier downloads
    // in it.
    if (!folder || !folder->isValid() || !QDir(folder->path()).exists()
        || !folder->path().startsWith(AppPaths::temporary())) {
        QDir().mkpath(AppPaths::temporary());
        folder = std::make_unique<QTemporaryDir>(QDir(AppPaths::temporary()).filePath(QStringLiteral("mirvo_support_XXXXXX")));
        if (!folder->isValid())
            throw FileSystemException(QStringLiteral("Cannot create a folder for the attachment"));
    }
    const QString path = QDir(folder->path()).filePath(fileName);
    const QByteArray native = QFile::encodeName(path);
    // Replaces an earlier download of the same name; the new file is always a fresh one.
    ::unlink(native.constData());
    // O_EXCL makes this fail if the name has appeared again since the unlink, instead of writing
    // into a file made by someone else. Mode 0600 gives no execute permission.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Cannot save the attachment: ") + QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype written = 0;
    bool ok = true;
    // write() may take fewer bytes than it was given, so the loop goes on from `written`. An
    // interrupted call is repeated; a result of 0 counts as a failure, or the loop could spin
    // without progress.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += n;
    }
    // Both calls stand to the left of && so that they run even after a failed write; the other way
    // round, close() would be skipped and the descriptor would leak. Errors that show up only on
    // flushing or closing also fail the save.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        throw FileSystemException(QStringLiteral("Cannot save the attachment"));
    return path;
}

// The shared pointer keeps the launcher alive across the suspensions, while `api` must outlive the
// task. `stillShown` is called without a check, so it must hold a function.
QCoro::Task<bool> _openArchive(ApiClient &api, TicketAttachment attachment, QString token,
    std::shared_ptr<DesktopLauncher> launcher, std::function<bool()> stillShown)
{
    const QString url = supportTicketAttachmentAbsoluteUrlFor(attachment, api.baseUrl());
    // An attachment that names nothing answers true, so the caller does not take it for a browser
    // failure.
    if (url.isEmpty())
        co_return true;
    if (attachment.id) {
        bool opened = false;
        try {
            auto loading = loadSupportTicketAttachmentBytes(api, attachment, token);
            const QByteArray bytes = co_await loading;
            if (!stillShown())
                co_return true;
            const QString fileName = supportAttachmentFileName(attachment);
            // A runnable file is not written to disk; `opened` stays false and control goes on to
            // the browser.
            if (!supportAttachmentIsRunnable(fileName, bytes)) {
                auto opening = launcher->openFile(saveSupportAttachment(fileName, bytes));
                opened = co_await std::move(opening);
            }
        } catch (const std::exception &) {
            // Falls back to the browser below.
        }
        // Asked a second time because launching the application also suspends: a user who has left
        // meanwhile gets no browser window.
        if (opened || !stillShown())
            co_return true;
    }
    auto opening = launcher->open(QUrl(url));
    const bool opened = co_await std::move(opening);
    co_return opened;
}

} // namespace mirvo
