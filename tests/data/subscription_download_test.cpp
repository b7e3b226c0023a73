/*
 * Runs subscription downloads against an HTTP server on the loopback interface and checks both
 * ends: the headers and number of requests the server saw, and the body or error the caller got.
 * The fixture sets a fixed client identity before a test and clears it afterwards, because that
 * identity is shared through static calls and shows up in the request headers. Tests script the
 * server's answers first, run the download task to its end, and then look at the recorded
 * requests. The last test downloads nothing: it writes debug dumps and reads them back from disk.
 */
#include "data/subscription_debug_dump.h"
#include "data/subscription_download_service.h"

#include "core/client_identity.h"
#include "core/iso_time.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mirvo;
using mirvo::test::HttpAnswer;
using mirvo::test::LoopbackHttpServer;
using mirvo::test::runTask;
using mirvo::test::TempDirFixture;

namespace {

using namespace std::chrono_literals;

// Both agent strings are built from the 4.1.0, Linux and 412 that SetUp passes in, so a change
// there has to be made here too.
const QByteArray kMirvoAgent = "Mirvo/4.1.0/Linux/412";
const QByteArray kHappAgent = "Happ/Mirvo/4.1.0/Linux/412";

class SubscriptionDownloadTest : public TempDirFixture {
protected:
    // The base fixture is set up first and torn down last, so the identity changes only while it
    // is in place. The reset before initializeFrom drops whatever is left in the shared identity;
    // the retry test, for one, ends with a developer agent still applied.
    void SetUp() override
    {
        TempDirFixture::SetUp();
        ClientIdentity::resetForTests();
        DeviceFacts facts;
        facts.computerName = "desk";
        facts.osName = "Linux";
        ClientIdentity::initializeFrom(PackageInfo {"4.1.0", "412"}, facts);
    }
    void TearDown() override
    {
        ClientIdentity::resetForTests();
        TempDirFixture::TearDown();
    }

    // Turns the expected exception into a value, so a test can check several properties of it. If
    // the download succeeds, the failure is recorded without stopping the test, and a placeholder
    // error of kind Unknown goes back to the caller. Exceptions of unrelated types pass through to
    // gtest.
    HttpClientError downloadError(const QString &url, std::optional<HttpDuration> budget = std::nullopt)
    {
        try {
            runTask(service.downloadSubscriptionBody(budget, url, false));
        } catch (const HttpClientError &error) {
            return error;
        }
        ADD_FAILURE() << "the download succeeded";
        return HttpClientError(HttpErrorKind::Unknown, {}, {});
    }

    // Members are destroyed in reverse order, so the service goes away before the server it talks
    // to.
    LoopbackHttpServer server;
    SubscriptionDownloadService service;
};

// A listening socket whose accept queue is full: the kernel drops further connection attempts,
// so a client stays in its connect phase until it gives up.
class UnansweredListener {
public:
    // The zeroed port lets the kernel choose a free one, which getsockname then reads back for
    // url(). On Linux a backlog of 0 still admits one finished connection, so the first filler
    // takes that place and the second finds the queue full.
    UnansweredListener()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen";
        m_port = ntohs(address.sin_port);
        for (int &filler : m_fillers) {
            // Non-blocking, because the connect of a filler that finds no room would otherwise
            // hang the constructor itself.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        ::usleep(100'000); // let the handshakes of the fillers settle into the queue
    }
    // The object has to outlive the request under test: once the listener is closed, the port
    // refuses connections at once instead of leaving them unanswered.
    ~UnansweredListener()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    QString url() const { return QString("http://127.0.0.1:%1/sub").arg(m_port); }

private:
    int m_listener = -1;
    int m_fillers[2] = {-1, -1};
    quint16 m_port = 0;
};

} // namespace

TEST_F(SubscriptionDownloadTest, RetriesOnceWithTheFallbackAgentForBodiesThatAreNotJson)
{
    // The table pins the length limit from both sides: 40 base64 characters bring a second
    // request, 39 do not.
    const QByteArray base64Block = QByteArray(40, 'A');
    struct Case {
        const char *name;
        QByteArray body;
        bool retried;
    };
    // Link schemes and the outbounds key count only outside JSON. The JSON list carries a vless
    // link in its remarks and is still taken as it is, while the same kind of text without valid
    // JSON around it leads to a retry.
    const Case cases[] = {
        {"base64 block of 40", base64Block + "\n", true},
        {"link list", "vless://id@a.example:443#A\nss://x@b.example:1#B", true},
        {"outbounds key outside JSON", "  note \"outbounds\": []", true},
        {"JSON profile", " \n{\"outbounds\":[{\"protocol\":\"vless\"}]}", false},
        {"JSON list with routing", "[{\"routing\":{}, \"remarks\":\"vless://x\"}]", false},
        {"39 base64 characters", QByteArray(39, 'A'), false},
        {"HTML page", "<html>hello</html>", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        server.clearRequests();
        // The loop variable must stay a reference: its address minus the start of the array is the
        // index, 0 to 7. A path per case keeps an unused second answer from reaching the next
        // case.
        const QString path = QString("/sub/") + QString::number(&c - cases);
        server.setAnswers(path, {HttpAnswer::text(c.body), HttpAnswer::text("vless://second@c.example:443#C")});
        const HttpResponse response = runTask(service.downloadSubscriptionBody(std::nullopt, server.url(path), true));
        const auto requests = server.requests();
        // An assertion that stops the test, since the lines below index into the list.
        ASSERT_EQ(requests.size(), c.retried ? 2 : 1) << c.name;
        EXPECT_EQ(requests[0].header("User-Agent"), kMirvoAgent) << c.name;
        EXPECT_EQ(requests[0].header("X-App-Version"), "4.1.0") << c.name;
        if (c.retried) {
            EXPECT_EQ(requests[1].header("User-Agent"), kHappAgent) << c.name;
            // Compared with the first request and not with a literal: what matters is that both
            // attempts carry the same value while the agent changes.
            EXPECT_EQ(requests[1].header("X-Hwid"), requests[0].header("X-Hwid")) << c.name;
            EXPECT_EQ(response.body, "vless://second@c.example:443#C") << c.name;
        } else {
            EXPECT_EQ(response.body, c.body) << c.name;
        }
    }

    // A developer's own User-Agent is never second-guessed.
    ClientIdentity::applyDevUserAgentOverride(QString("Dev/1"));
    server.clearRequests();
    // The block that was fetched twice in the table is fetched once here and handed back
    // unchanged.
    server.setAnswer("/dev", HttpAnswer::text(base64Block));
    EXPECT_EQ(runTask(service.downloadSubscriptionBody(std::nullopt, server.url("/dev"), false)).body, base64Block);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Dev/1");
}

TEST_F(SubscriptionDownloadTest, Failures)
{
    // Spaces and tabs alone count as an empty address. The kind is the same Unknown that
    // downloadError returns after an unexpected success, so the message is what identifies this
    // failure.
    const HttpClientError blank = downloadError("  \t ");
    EXPECT_EQ(blank.message(), "empty url");
    EXPECT_EQ(blank.kind(), HttpErrorKind::Unknown);

    server.setAnswer("/gone", HttpAnswer::text("no such subscription", 404));
    const HttpClientError missing = downloadError(server.url("/gone"));
    EXPECT_EQ(missing.message(), "http_404");
    EXPECT_EQ(missing.kind(), HttpErrorKind::BadResponse);
    // The answer travels with the error, so a caller can still read the body of a 404. It is
    // checked for presence before being dereferenced.
    ASSERT_TRUE(missing.response());
    EXPECT_EQ(missing.response()->body, "no such subscription");

    server.setAnswer("/broken", HttpAnswer::text("oops", 500));
    const HttpClientError broken = downloadError(server.url("/broken"));
    EXPECT_EQ(broken.kind(), HttpErrorKind::BadResponse);
    EXPECT_EQ(broken.statusCode(), 500);

    // With nothing left of the budget the download gives up before connecting, so it does not
    // matter that no answer is set for this path.
    const HttpClientError spent = downloadError(server.url("/sub"), 0ms);
    EXPECT_EQ(spent.message(), "subscription_start_timeout");
    EXPECT_EQ(spent.kind(), HttpErrorKind::ConnectionTimeout);

    // No error retries: each URL was asked once, the blank and the spent budget not at all.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(SubscriptionDownloadTest, ABodyThatNeverEndsFailsAtTheCap)
{
    HttpAnswer endless;
    endless.endlessChunked = true;
    // One pass is 27 bytes times 600, or 16,200 bytes. With a cap of at least 48,000,000 bytes,
    // the server has to send this close to three thousand times or more before the client stops.
    endless.body = QByteArray("vless://id@a.example:443#A\n").repeated(600);
    server.setAnswer("/endless", endless);
    try {
        runTask(service.downloadSubscriptionBody(std::nullopt, server.url("/endless"), false));
        ADD_FAILURE() << "the download succeeded";
    } catch (const SubscriptionTooLargeError &error) {
        EXPECT_EQ(error.limit(), SubscriptionDownloadService::maxBodyBytes);
    }
    EXPECT_EQ(server.requests().size(), 1);
}

// The bound admits the subscriptions the program is built for (100,000 links, about 42 MB in
// base64) and refuses one byte more than it, whether the server announces the length or not.
TEST_F(SubscriptionDownloadTest, ABodyOverTheBoundIsTooLargeAndOneAtItIsTaken)
{
    // Checks the real cap at compile time, because the downloads below run with a cap of only 64
    // KiB.
    static_assert(SubscriptionDownloadService::maxBodyBytes >= 48'000'000);
    constexpr qint64 bound = 64 * 1024;
    SubscriptionDownloadService bounded({}, bound);
    // Base64 of link lines, as panels serve them, cut to the length wanted.
    const auto body = [](qint64 size) {
        // Repeating a 27-byte line size / 20 times gives about 1.35 times the size, and base64
        // adds a third, so there is always enough to cut. For 65,536: 3,276 lines, 88,452 bytes,
        // 117,936 characters, cut to 65,536. A size below 20 would give an empty body.
        return QByteArray("vless://id@a.example:443#A\n").repeated(int(size / 20)).toBase64().left(size);
    };
    struct Case {
        const char *name;
        qint64 size;
        bool chunked;
        bool taken;
    } cases[] = {
        {"at the bound, announced", bound, false, true},
        {"one byte over, announced", bound + 1, false, false},
        {"a stream in chunks without a length", bound + 1, true, false},
    };
    for (const Case &c : cases) {
        // The flag belongs in the path because two cases share the size of 65,537.
        const QString path = QStringLiteral("/sub-%1-%2").arg(c.size).arg(c.chunked);
        HttpAnswer answer = HttpAnswer::text(body(c.size));
        if (c.chunked) {
            // Repeated until the client hangs up: a stream of the body's bytes without a length.
            answer.endlessChunked = true;
            // Sixteen passes of 4,096 bytes make exactly 65,536, so it is the seventeenth that
            // crosses the bound.
            answer.body = body(4096);
        }
        server.setAnswer(path, answer);
        try {
            const HttpResponse response = runTask(bounded.downloadSubscriptionBody(std::nullopt, server.url(path), false));
            // Both ways out check c.taken, so a case that ends the wrong way fails whichever
            // branch it lands in.
            EXPECT_TRUE(c.taken) << c.name;
            EXPECT_EQ(response.body.size(), c.size) << c.name;
        } catch (const SubscriptionTooLargeError &error) {
            EXPECT_FALSE(c.taken) << c.name;
            EXPECT_EQ(error.limit(), bound) << c.name;
        }
    }
}

TEST_F(SubscriptionDownloadTest, TheStartBudgetShortensTheConnectTimeOut)
{
    using Service = SubscriptionDownloadService;
    // The result is the smaller of 15 s and the budget minus the time already spent: 7 s less 2 s
    // gives 5 s, 60 s less 1 s is cut to 15 s. When nothing remains there is no time-out at all
    // but nullopt.
    EXPECT_EQ(Service::attemptConnectTimeout(std::nullopt, 0ms), 15s);
    EXPECT_EQ(Service::attemptConnectTimeout(7s, 0ms), 7s);
    EXPECT_EQ(Service::attemptConnectTimeout(7s, 2s), 5s);
    EXPECT_EQ(Service::attemptConnectTimeout(60s, 1s), 15s);
    EXPECT_EQ(Service::attemptConnectTimeout(7s, 7s), std::nullopt);

    UnansweredListener listener;
    const HttpClientError error = downloadError(listener.url(), 300ms);
    EXPECT_EQ(error.kind(), HttpErrorKind::ConnectionTimeout);
    // The limit was what remained of the 300 ms budget when the request went out.
    static const QRegularExpression limit("^no connection within ([0-9.]+) s$");
    const auto match = limit.match(error.message());
    ASSERT_TRUE(match.hasMatch()) << error.message().toStdString();
    // The lower limit leaves up to 100 ms for the work before the request; the upper one shows
    // that the 15 s default was not used.
    EXPECT_GT(match.captured(1).toDouble(), 0.2);
    EXPECT_LE(match.captured(1).toDouble(), 0.3);
}

TEST_F(SubscriptionDownloadTest, NetworkDumpKeepsTheAnswerForItsOwnerOnly)
{
    HttpResponse response;
    response.statusCode = 200;
    // Names that differ only in case are one header in the dump. It is written in lower case, with
    // a plain string for a single value and an array, in order of arrival, for several.
    response.headers = {{"Profile-Title", "T"}, {"X-Twice", "a"}, {"x-twice", "b"}};
    // Ten ASCII characters and one surrogate pair: 12 UTF-16 units, but 14 bytes in UTF-8, so the
    // length check below tells the two ways of counting apart.
    const QString body = QString("vless://x#") + QChar(0xD83D) + QChar(0xDE00);

    // An older dump readable by everyone is narrowed when it is replaced.
    const QString path = SubscriptionDebugDump::resolvedPath();
    {
        // The inner scope closes the old file before the dump is written over it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    const Json summary = {{"serversCount", 1}};
    runTask(SubscriptionDebugDump::writeLastNetworkFetch(body.toUtf8(), summary, response, "https://a.example/sub"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Looks at the raw text, since parsing would hide the two-space indentation.
    EXPECT_TRUE(text.startsWith("{\n  \"savedAt\": \""));
    const Json dump = Json::parse(text.toStdString());
    QStringList keys;
    for (const auto &[key, value] : dump.items())
        keys.append(QString::fromStdString(key));
    // The order of the keys is part of the check, so Json has to keep them as inserted and not
    // sort them.
    EXPECT_EQ(keys,
        QStringList({"savedAt", "subscriptionUrl", "statusCode", "headers", "body", "bodyLength", "parsedSummary"}));
    EXPECT_TRUE(parseIsoTime(QString::fromStdString(dump["savedAt"].get<std::string>())));
    EXPECT_EQ(dump["subscriptionUrl"], "https://a.example/sub");
    EXPECT_EQ(dump["statusCode"], 200);
    EXPECT_EQ(dump["headers"], Json::parse(R"({"profile-title":"T","x-twice":["a","b"]})"));
    EXPECT_EQ(dump["body"], body.toStdString());
    EXPECT_EQ(dump["bodyLength"], 12); // UTF-16 units
    EXPECT_EQ(dump["parsedSummary"], summary);
    // Qt reports the rights of the owner and of the current user separately, and here they are the
    // same person. The comparison is exact, so one group or other bit is enough to fail it.
    EXPECT_EQ(QFileInfo(path).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // No status and no summary: null status, no "parsedSummary".
    const Json bare = SubscriptionDebugDump::networkFetchDocument("", Json::object(), HttpResponse {}, "u");
    EXPECT_TRUE(bare["statusCode"].is_null());
    EXPECT_FALSE(bare.contains("parsedSummary"));

    // Bytes that are not UTF-8 are written as the text they read as, each bad byte one U+FFFD.
    const Json broken = SubscriptionDebugDump::networkFetchDocument("a\xff\xfe" "b", Json::object(), HttpResponse {}, "u");
    EXPECT_EQ(broken["body"], "a\uFFFD\uFFFDb");
    EXPECT_EQ(broken["bodyLength"], 4);

    const QString apiPath = folders().applicationSupport + "/last_api_subscription.json";
    runTask(SubscriptionDebugDump::writeLastApiSubscription(Json {{"subscriptionUrl", "https://a.example/sub"}}));
    QFile api(apiPath);
    ASSERT_TRUE(api.open(QIODevice::ReadOnly));
    const Json apiDump = Json::parse(api.readAll().toStdString());
    EXPECT_EQ(apiDump.begin().key(), "savedAt");
    EXPECT_EQ(apiDump["apiResponse"], Json({{"subscriptionUrl", "https://a.example/sub"}}));
    EXPECT_EQ(QFileInfo(apiPath).permissions() & QFile::ReadOther, 0);

    // A folder that cannot be created fails the write.
    QDir(folders().applicationSupport).removeRecursively();
    // A plain file now sits where the folder should be, so the folder cannot be created.
    QFile blocker(folders().applicationSupport);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(runTask(SubscriptionDebugDump::writeLastApiSubscription(Json::object())), AppError);
}
