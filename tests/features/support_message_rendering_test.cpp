// How a support message reads and how its files are reached: the plain text and time label, the
// picture test, request paths that always stay on the API's host, the process-wide cache, the
// size check of files to send, and opening a document (saved privately, runnables to the browser).
#include "features/support/support_message_rendering.h"

#include "core/app_paths.h"
#include "core/errors.h"

#include "support/fake_desktop_launcher.h"
#include "support/fake_panel_test.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::ReceivedRequest;
using test::runTask;

// Going through fromJson means the tests also cover the field names the panel may use, such as
// both "mime" and "mimeType" for the type.
TicketAttachment attachment(const char *json)
{
    return TicketAttachment::fromJson(Json::parse(json));
}

TEST(SupportMessageText, PlainTextDecodesInItsOrder)
{
    // The rows pin the order of the steps. "&amp;lt;b&amp;gt;" becomes "&lt;b&gt;" and then "<b>",
    // which survives because tags are removed before entities are decoded. "&amp;nbsp;" stays as
    // "&nbsp;", so non-breaking spaces must be handled before the ampersand. "&#x110000;" is one
    // past the last Unicode code point, 0x10FFFF, and is left as it was.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Line1<BR >Line2&quot;x&quot;&lt;p&gt;"), QStringLiteral("Line1\nLine2\"x\"<p>")},
        {QStringLiteral("Hello<br/>World&amp;nbsp;"), QStringLiteral("Hello\nWorld&nbsp;")},
        {QStringLiteral("&amp;lt;b&amp;gt;"), QStringLiteral("<b>")},
        {QStringLiteral("&#65;&#x42;&#x110000;"), QStringLiteral("AB&#x110000;")},
        {QStringLiteral("<P>One</P><DIV>Two</DIV>"), QStringLiteral("One\nTwo")},
        {QStringLiteral("  <b></b> \n"), QString()},
        {QString(), QString()},
    };
    for (const auto &[content, plain] : cases)
        EXPECT_EQ(supportMessagePlainText(content), plain) << content.toStdString();
}

TEST(SupportMessageText, TimeLabelIsLocalWithTheDateBeforeToday)
{
    // A fixed "now" keeps the first checks independent of the day the test runs: the same date
    // gives only the time, the day before gives the date as well.
    const QDateTime now = QDateTime(QDate(2025, 3, 6), QTime(10, 0));
    EXPECT_EQ(supportMessageTimeLabel(QDateTime(QDate(2025, 3, 6), QTime(9, 7)), now), QStringLiteral("09:07"));
    EXPECT_EQ(supportMessageTimeLabel(QDateTime(QDate(2025, 3, 5), QTime(23, 59)), now), QStringLiteral("05.03.2025 23:59"));
    const QDateTime utc = QDateTime(QDate(2025, 3, 5), QTime(9, 7), Qt::UTC);
    const QDateTime local = utc.toLocalTime();
    // Built from the converted local time, so the expectation holds in whatever time zone the test
    // runs.
    const QString expected = (local.date() == now.date() ? QString() : local.toString(QStringLiteral("dd.MM.yyyy ")))
        + local.toString(QStringLiteral("HH:mm"));
    EXPECT_EQ(supportMessageTimeLabel(utc, now), expected);
    // Uses the real clock through the default argument. A date of yesterday stays before today
    // even if midnight passes between the two lines.
    const QDateTime yesterday = QDateTime(QDate::currentDate().addDays(-1), QTime(23, 59));
    EXPECT_EQ(supportMessageTimeLabel(yesterday), yesterday.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" 23:59"));
}

TEST(SupportAttachments, PicturesNamesKeysAndPaths)
{
    // Any one sign is enough: the kind, a MIME type in any letter case, or a picture extension in
    // the URL. An attachment without any of them is not a picture.
    EXPECT_TRUE(supportAttachmentIsImage(attachment(R"({"kind":"IMAGE"})")));
    EXPECT_TRUE(supportAttachmentIsImage(attachment(R"({"mime":"Image/PNG"})")));
    EXPECT_TRUE(supportAttachmentIsImage(attachment(R"({"url":"/x/photo.HEIC"})")));
    EXPECT_TRUE(supportAttachmentIsImage(attachment(R"({"id":"","url":"/api/client/tickets/attachments/5","mimeType":"image/jpeg"})")));
    EXPECT_FALSE(supportAttachmentIsImage(attachment(R"({"name":"report.pdf"})")));

    EXPECT_EQ(supportAttachmentDisplayName(attachment(R"({"name":" a.txt ","url":"/f/b.txt"})")), QStringLiteral("a.txt"));
    EXPECT_EQ(supportAttachmentDisplayName(attachment(R"({"url":"/f/b.txt"})")), QStringLiteral("b.txt"));
    EXPECT_EQ(supportAttachmentDisplayName(attachment(R"({"url":"plain"})")), QStringLiteral("plain"));
    // The prefix keeps ids and URLs apart, so an id can never equal the key of a URL. With
    // neither, the key is empty.
    EXPECT_EQ(supportTicketAttachmentCacheKey(attachment(R"({"id":" 7 ","url":"/x"})")), QStringLiteral("id:7"));
    EXPECT_EQ(supportTicketAttachmentCacheKey(attachment(R"({"url":"/x"})")), QStringLiteral("url:/x"));
    EXPECT_EQ(supportTicketAttachmentCacheKey(attachment("{}")), QString());

    // The first row loses its host, port, query and fragment as well as the leading "/api",
    // leaving "/files/a.png", because the API base address supplies that prefix. An id is used
    // where the URL is empty, and no address at all gives an empty path.
    const std::pair<const char *, QString> paths[] = {
        {R"({"url":"https://elsewhere.example:8443/api/files/a.png?sig=1#f"})", QStringLiteral("/files/a.png")},
        {R"({"url":"/api/files/a.png"})", QStringLiteral("/files/a.png")},
        {R"({"url":"/files/a.png"})", QStringLiteral("/files/a.png")},
        {R"({"url":"files/a.png"})", QStringLiteral("/files/a.png")},
        {R"({"url":"","id":"42"})", QStringLiteral("/client/tickets/attachments/42")},
        {R"({})", QString()},
    };
    for (const auto &[json, path] : paths)
        EXPECT_EQ(supportTicketAttachmentRequestPath(attachment(json)), path) << json;
    // Only the path "/f/a.png" is taken from the attachment; scheme, host and port come from the
    // API address. The base's trailing slash must not be doubled.
    EXPECT_EQ(supportTicketAttachmentAbsoluteUrlFor(attachment(R"({"url":"https://cdn.example/api/f/a.png"})"),
                  QStringLiteral("https://panel.example:8443/api/")),
        QStringLiteral("https://panel.example:8443/api/f/a.png"));
    EXPECT_EQ(supportTicketAttachmentAbsoluteUrlFor(attachment("{}"), QStringLiteral("https://panel.example/api")), QString());

    // Only the last segment survives, with both kinds of slash taken as separators. A name that
    // comes down to ".." or is missing falls back to "attachment", so a saved file cannot land
    // outside its folder.
    EXPECT_EQ(supportAttachmentFileName(attachment(R"({"id":"1","name":"logs/run 1.zip"})")), QStringLiteral("run 1.zip"));
    EXPECT_EQ(supportAttachmentFileName(attachment(R"({"id":"1","name":"..\\..\\evil.txt"})")), QStringLiteral("evil.txt"));
    EXPECT_EQ(supportAttachmentFileName(attachment(R"({"id":"1"})")), QStringLiteral("attachment"));
    EXPECT_EQ(supportAttachmentFileName(attachment(R"({"id":"1","name":"x/.."})")), QStringLiteral("attachment"));

    for (const char *name : {"setup.sh", "App.AppImage", "pkg.deb", "x.desktop", "tool.EXE"})
        EXPECT_TRUE(supportAttachmentIsRunnable(QString::fromLatin1(name), "data")) << name;
    // The first bytes count even under a harmless name: a script's "#!" or the ELF signature makes
    // a .txt file runnable.
    EXPECT_TRUE(supportAttachmentIsRunnable(QStringLiteral("notes.txt"), "#!/bin/sh\n"));
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape. The length 5 is one byte, the three letters and one byte more.
    EXPECT_TRUE(supportAttachmentIsRunnable(QStringLiteral("notes.txt"), QByteArray("\x7f" "ELF\x02", 5)));
    EXPECT_FALSE(supportAttachmentIsRunnable(QStringLiteral("report.pdf"), "%PDF-1.7"));
}

TEST(SupportAttachments, SizeCheckTakesTheLimitAndFailsOnAMissingFile)
{
    QTemporaryDir dir;
    // resize() sets the length without writing the content, so files of 10 MB cost little. The
    // file is closed when the lambda returns.
    auto file = [&](const char *name, qint64 size) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(size);
        return f.fileName();
    };
    // 10 × 1024 × 1024 = 10,485,760 bytes is still accepted; one byte more is not.
    const QString exact = file("exact.jpg", 10'485'760);
    const QString over = file("over.jpg", 10'485'761);
    const QString empty = file("empty.jpg", 0);
    EXPECT_EQ(supportOversizedAttachmentPath({exact, empty}), std::nullopt);
    EXPECT_EQ(supportOversizedAttachmentPath({exact, over, over}), over);
    EXPECT_EQ(supportOversizedAttachmentPath({}), std::nullopt);
    // The missing file comes before the oversized one and ends the check with an exception, so a
    // file that cannot be measured is never passed over in favour of a later answer. A directory
    // fails in the same way.
    EXPECT_THROW(supportOversizedAttachmentPath({exact, dir.filePath(QStringLiteral("missing.jpg")), over}), FileSystemException);
    EXPECT_THROW(supportOversizedAttachmentPath({dir.path()}), FileSystemException);
}

// The attachment cache and the folder override both outlive a single test, so they are reset on
// the way in and on the way out. Otherwise one test's bytes could answer another's request.
class SupportAttachmentDownloadTest : public test::FakePanelTest {
protected:
    void SetUp() override
    {
        FakePanelTest::SetUp();
        clearSupportAttachmentCacheForTests();
        AppFolders folders;
        // Points every application folder at the temporary directory, so saved documents stay out
        // of the real user folders and disappear with the fixture.
        for (QString *folder : {&folders.applicationSupport, &folders.programData, &folders.localAppData,
                 &folders.roamingAppData, &folders.temporary})
            *folder = dir.path();
        AppPaths::overrideFolders(folders);
        // fileBody is read when the request arrives, so a test can change it at any time. A new
        // body is seen only after the cache is cleared, because attachment 6 keeps its key.
        server.setHandler([this](const ReceivedRequest &r) {
            if (r.path == u"/api/client/tickets/attachments/5")
                return HttpAnswer::text("jpeg-bytes");
            if (r.path == u"/api/client/tickets/attachments/6")
                return HttpAnswer::text(fileBody);
            return HttpAnswer::text("", 404);
        });
    }
    void TearDown() override
    {
        clearSupportAttachmentCacheForTests();
        AppPaths::resetOverride();
        FakePanelTest::TearDown();
    }

    QTemporaryDir dir;
    QByteArray fileBody = "%PDF-1.7 report";
    std::shared_ptr<test::FakeDesktopLauncher> launcher = std::make_shared<test::FakeDesktopLauncher>();
};

TEST_F(SupportAttachmentDownloadTest, FetchedOnceWithTheTokenFromTheApiHost)
{
    // The empty id is treated as absent, so the path comes from the URL, whose "/api" must not
    // appear twice in the request.
    const TicketAttachment picture = attachment(R"({"id":"","url":"/api/client/tickets/attachments/5","mimeType":"image/jpeg"})");
    EXPECT_EQ(runTask(loadSupportTicketAttachmentBytes(api, picture, QStringLiteral("tok"))), QByteArray("jpeg-bytes"));
    EXPECT_EQ(runTask(loadSupportTicketAttachmentBytes(api, picture, QStringLiteral("tok"))), QByteArray("jpeg-bytes"));
    const QList<ReceivedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QByteArray("GET"));
    EXPECT_EQ(sent[0].target, QStringLiteral("/api/client/tickets/attachments/5"));
    EXPECT_EQ(sent[0].header("authorization"), QByteArray("Bearer tok"));

    // Without an id or a URL there is nothing to ask for, which is a StateError; an answer of 404
    // is an HttpClientError instead.
    EXPECT_THROW(runTask(loadSupportTicketAttachmentBytes(api, attachment("{}"), QStringLiteral("tok"))), StateError);
    EXPECT_THROW(runTask(loadSupportTicketAttachmentBytes(api, attachment(R"({"id":"404"})"), QStringLiteral("tok"))),
        HttpClientError);
}

TEST_F(SupportAttachmentDownloadTest, OnlyTheRecentAttachmentsAreKept)
{
    constexpr qint64 budget = supportAttachmentCacheBytes;
    // Each body follows from the last part of the path. "big" is one byte over the budget, and
    // each "third" is a third of it plus one byte, so two fit together and three do not.
    server.setHandler([](const ReceivedRequest &r) {
        const QString id = r.path.section(u'/', -1);
        if (id == u"big")
            return HttpAnswer::text(QByteArray(budget + 1, 'b'));
        if (id.startsWith(u"third"))
            return HttpAnswer::text(QByteArray(budget / 3 + 1, 't'));
        return HttpAnswer::text(id.toUtf8());
    });
    const auto load = [&](const QString &id) {
        const QByteArray json = R"({"id":")" + id.toUtf8() + R"("})";
        return runTask(loadSupportTicketAttachmentBytes(api, attachment(json.constData()), QStringLiteral("tok")));
    };
    const auto fetches = [&](const QString &id) {
        const QList<ReceivedRequest> sent = server.requests();
        // The slash in front makes the whole last segment count: "1" must not match a request for
        // "11".
        return std::count_if(sent.begin(), sent.end(), [&](const ReceivedRequest &r) { return r.path.endsWith(u'/' + id); });
    };

    // The <= loads one attachment more than the cache may hold, which pushes out "0".
    for (int i = 0; i <= supportAttachmentCacheEntries; ++i)
        EXPECT_EQ(load(QString::number(i)), QByteArray::number(i));
    load("1"); // kept, and now the most recent
    load("0"); // the oldest went when one more came; fetched again, the next oldest ("2") goes
    load("2");
    // Afterwards "2" is the oldest, since the hit moved "1" to the recent end. Loading "0" pushes
    // out "2", and loading "2" again pushes out "3". Without that move "1" would have gone first
    // and been fetched twice.
    EXPECT_EQ(fetches("0"), 2);
    EXPECT_EQ(fetches("1"), 1);
    EXPECT_EQ(fetches("2"), 2);

    // Larger than the whole budget: not kept, and nothing kept goes for it.
    EXPECT_EQ(load("big").size(), budget + 1);
    EXPECT_EQ(load("big").size(), budget + 1);
    EXPECT_EQ(fetches("big"), 2);
    load("1");
    EXPECT_EQ(fetches("1"), 1);

    // Three that together pass the budget: the oldest of them goes.
    for (const char *id : {"third1", "third2", "third3", "third2", "third1"})
        load(QString::fromLatin1(id));
    // "third3" pushes out "third1", so the repeated "third2" is a hit while "third1" has to be
    // fetched again.
    EXPECT_EQ(fetches("third1"), 2);
    EXPECT_EQ(fetches("third2"), 1);
    EXPECT_EQ(fetches("third3"), 1);
}

TEST_F(SupportAttachmentDownloadTest, DocumentsOpenFromAPrivateFileRunnablesAndFailuresInTheBrowser)
{
    // Clears the launcher's record first, so the returned list holds only what this call opened.
    // The last argument tells _openArchive whether the page is still there.
    auto openArchive = [&](const char *json) {
        launcher->opened.clear();
        runTask(_openArchive(api, attachment(json), QStringLiteral("tok"), launcher, [] { return true; }));
        return launcher->opened;
    };
    const QString apiUrl = server.url(QStringLiteral("/api"));

    // A document: saved under its own name in a private folder, owner-only, then opened.
    QList<QUrl> opened = openArchive(R"({"id":"6","name":"logs/report.pdf"})");
    ASSERT_EQ(opened.size(), 1);
    ASSERT_TRUE(opened[0].isLocalFile());
    const QString saved = opened[0].toLocalFile();
    EXPECT_EQ(QFileInfo(saved).fileName(), QStringLiteral("report.pdf"));
    EXPECT_TRUE(saved.startsWith(dir.path()));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), fileBody);
    // stat gives the exact permission bits, and the mask 0777 drops the file type. The file and
    // its folder are checked separately: 0600 and 0700.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(saved).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link planted where the next copy goes is replaced, never written through.
    const QString target = dir.filePath(QStringLiteral("victim"));
    // The link takes the place of the saved copy and points to a file that does not exist. Writing
    // through it would create that file, which the check on target would reveal.
    QFile::remove(saved);
    ASSERT_TRUE(QFile::link(target, saved));
    opened = openArchive(R"({"id":"6","name":"report.pdf"})");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFileInfo(saved).isSymLink());

    // A script by its name or its first bytes, a failed download, an attachment without id: the
    // browser, without a file.
    EXPECT_EQ(openArchive(R"({"id":"6","name":"install.sh"})"), QList<QUrl> {QUrl(apiUrl + "/client/tickets/attachments/6")});
    fileBody = "#!/bin/sh\necho hi\n";
    // The earlier bytes of attachment 6 are still cached under the same id; without this the PDF
    // would be judged again and not the script.
    clearSupportAttachmentCacheForTests();
    EXPECT_EQ(openArchive(R"({"id":"6","name":"notes.txt"})"), QList<QUrl> {QUrl(apiUrl + "/client/tickets/attachments/6")});
    EXPECT_EQ(openArchive(R"({"id":"9","name":"gone.pdf"})"), QList<QUrl> {QUrl(apiUrl + "/client/tickets/attachments/9")});
    EXPECT_EQ(openArchive(R"({"url":"/files/x.pdf"})"), QList<QUrl> {QUrl(apiUrl + "/files/x.pdf")});
    EXPECT_TRUE(openArchive("{}").isEmpty());

    // The page went during the download: nothing opens.
    launcher->opened.clear();
    // The download fails, which would normally lead to the browser, but the callback says the page
    // has gone. The result is still true, so the caller has no failure to report.
    EXPECT_TRUE(runTask(_openArchive(api, attachment(R"({"id":"9"})"), QStringLiteral("tok"), launcher, [] { return false; })));
    EXPECT_TRUE(launcher->opened.isEmpty());

    // No application took the document: the browser is asked next, and a refusal there too is
    // what the caller reports.
    fileBody = "%PDF-1.4";
    clearSupportAttachmentCacheForTests();
    // The launcher now refuses whatever it is given, so both attempts are recorded, the local file
    // first and the address second, and the result is false.
    launcher->answer = false;
    launcher->opened.clear();
    EXPECT_FALSE(runTask(_openArchive(api, attachment(R"({"id":"6","name":"report.pdf"})"), QStringLiteral("tok"), launcher,
        [] { return true; })));
    ASSERT_EQ(launcher->opened.size(), 2);
    EXPECT_TRUE(launcher->opened[0].isLocalFile());
    EXPECT_EQ(launcher->opened[1], QUrl(apiUrl + "/client/tickets/attachments/6"));
}

} // namespace
} // namespace mirvo
