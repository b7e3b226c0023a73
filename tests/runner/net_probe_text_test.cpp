// The probes' wire formats and logs: the DNS query and its answer, the probe URL, the probe
// records and the private folder they are written to.
#include "net_probe_env.h"

#include "runner/os/net_private_files.h"
#include "runner/os/net_probe_log.h"
#include "runner/os/net_socks_probe.h"
#include "runner/os/net_tcp_probe.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

using DnsBytes = std::vector<std::uint8_t>;

// An answer to `query`: its header with the answer count and rcode, the question as the server
// writes it back, then A records pointing at the question's name.
DnsBytes dnsAnswerTo(
    const DnsBytes &query, std::vector<std::array<std::uint8_t, 4>> records, int rcode = 0, bool upperCaseEcho = false)
{
    DnsBytes answer(query.begin(), query.end());
    answer[2] = 0x81;
    answer[3] = std::uint8_t(0x80 | rcode);
    answer[6] = 0;
    answer[7] = std::uint8_t(records.size());
    if (upperCaseEcho)
        for (std::size_t i = 12; i < answer.size(); ++i)
            if (answer[i] >= 'a' && answer[i] <= 'z')
                answer[i] = std::uint8_t(answer[i] - 'a' + 'A');
    for (const auto &record : records) {
        answer.insert(answer.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
        answer.insert(answer.end(), record.begin(), record.end());
    }
    return answer;
}

} // namespace

TEST(NetProbeDns, BuildsTheQueryForAName)
{
    const DnsBytes query = buildDnsQuery("Probe.Example.", 0xBEEF);
    const DnsBytes expected {0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'p', 'r', 'o', 'b', 'e', 7, 'e', 'x',
        'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1};
    EXPECT_EQ(query, expected);

    for (const char *bad :
        {"", ".", "a..b", ".lead", "toolong-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.x"})
        EXPECT_TRUE(buildDnsQuery(bad, 1).empty()) << bad;
}

TEST(NetProbeDns, TakesOnlyAPublicAddressFromTheAnswerToItsOwnQuestion)
{
    const DnsBytes query = buildDnsQuery("probe.example", 0x1234);
    DnsBytes otherId = dnsAnswerTo(query, {{203, 0, 113, 10}});
    otherId[1] ^= 0xFF;
    const DnsBytes otherName = dnsAnswerTo(buildDnsQuery("probe.exampla", 0x1234), {{203, 0, 113, 10}});
    DnsBytes otherType = dnsAnswerTo(query, {{203, 0, 113, 10}});
    otherType[query.size() - 3] = 28; // AAAA asked
    DnsBytes cut = dnsAnswerTo(query, {{203, 0, 113, 10}});
    cut.resize(cut.size() - 6);
    const struct {
        const char *what;
        DnsBytes answer;
        std::optional<std::string> address;
    } cases[] = {
        {"one public record", dnsAnswerTo(query, {{203, 0, 113, 10}}), "203.0.113.10"},
        {"question echoed in capitals", dnsAnswerTo(query, {{203, 0, 113, 10}}, 0, true), "203.0.113.10"},
        {"virtual records are passed over", dnsAnswerTo(query, {{198, 18, 0, 5}, {10, 1, 2, 3}, {198, 51, 100, 7}}),
            "198.51.100.7"},
        {"only virtual records", dnsAnswerTo(query, {{198, 18, 0, 5}, {192, 168, 1, 1}}), std::nullopt},
        {"no records", dnsAnswerTo(query, {}), std::nullopt},
        {"an error code", dnsAnswerTo(query, {{203, 0, 113, 10}}, 3), std::nullopt},
        {"another id", otherId, std::nullopt},
        {"another name", otherName, std::nullopt},
        {"another type", otherType, std::nullopt},
        {"cut inside a record", cut, std::nullopt},
        {"shorter than a header", DnsBytes(query.begin(), query.begin() + 11), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseDnsAnswer(c.answer.data(), c.answer.size(), query), c.address) << c.what;
}

TEST(NetProbeUrl, SplitsHostPortAndPath)
{
    const struct {
        const char *url;
        const char *host;
        int port;
        const char *path;
        bool valid;
    } cases[] = {
        {"example.test", "example.test", 80, "/", true},
        {"  http://example.test/a  ", "example.test", 80, "/a", true},
        {"HTTPS://example.test:8443/p?q=1&r=2", "example.test", 8443, "/p?q=1&r=2", true},
        {"https://example.test/p", "example.test", 443, "/p", true},
        {"ftp://example.test:0/", "example.test", 80, "/", true},
        {"example.test:http/x", "example.test:http", 80, "/x", true},
        {"example.test:", "example.test:", 80, "/", true},
        {":8080", ":8080", 80, "/", true},
        // Digits past any port are no port: they must not wrap into a valid one.
        {"example.test:4294967376", "example.test", 1000000, "/", true},
        {"http:///path", "", 0, "/path", false},
        {"   ", "", 0, "/", false},
    };
    for (const auto &c : cases) {
        const ProbeUrl url = parseProbeUrl(c.url);
        EXPECT_EQ(url.valid, c.valid) << c.url;
        if (!c.valid)
            continue;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
    }
}

TEST(NetProbeLogRecords, WriteWholeRecordsNumberedAndCut)
{
    test::NetProbeFolders folders;
    // Two records filled at the same time on two threads land one after the other.
    auto fill = [](int lines) {
        NetProbeRecord record = NetProbeLog::begin("", 0, 500);
        NetProbeLog::setCurrent(&record);
        for (int i = 0; i < lines; ++i)
            NetProbeLog::printf("line %d", i);
        NetProbeLog::setCurrent(nullptr);
        NetProbeLog::end(record);
    };
    std::thread first(fill, 200);
    std::thread second(fill, 200);
    first.join();
    second.join();

    NetProbeRecord third = NetProbeLog::begin("", 0, 500);
    NetProbeLog::appendLine(third, std::string(3000, 'x'));
    NetProbeLog::printf(third, "%s", std::string(3000, 'y').c_str());
    NetProbeLog::end(third);
    // Without a current record nothing is written and nothing fails.
    NetProbeLog::printf("lost");
    NetProbeLog::logBestRoute("203.0.113.1");

    const QString log = QString::fromUtf8(test::NetProbeFolders::read(folders.netProbeLog()));
    const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Each record runs from its BEGIN to its END with only its own tag in between.
    QString open;
    QStringList tags;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(probe#\d+)\] )"))
                  .match(line);
        ASSERT_TRUE(m.hasMatch()) << line.left(80).toStdString();
        if (line.contains(QStringLiteral(" BEGIN "))) {
            EXPECT_TRUE(open.isEmpty());
            open = m.captured(1);
            tags.append(open);
        }
        EXPECT_EQ(m.captured(1), open);
        if (line.endsWith(QStringLiteral(" END ========")))
            open.clear();
    }
    ASSERT_EQ(tags.size(), 3);
    // The two threads may finish in either order; the third record takes the next number.
    const int a = tags[0].mid(6).toInt();
    const int b = tags[1].mid(6).toInt();
    EXPECT_EQ(std::abs(a - b), 1);
    EXPECT_EQ(tags[2], QStringLiteral("probe#%1").arg(std::max(a, b) + 1));
    EXPECT_TRUE(log.contains(QString(3000, QLatin1Char('x'))));
    EXPECT_TRUE(log.contains(QStringLiteral("] ") + QString(2047, QLatin1Char('y')) + QStringLiteral("\r\n")));
    EXPECT_FALSE(log.contains(QString(2048, QLatin1Char('y'))));
    EXPECT_FALSE(log.contains(QStringLiteral("lost")));
    EXPECT_TRUE(log.contains(QStringLiteral("adapter[1] name=lo ")));

    SocksProbeLog::printf("FAIL step=%s", "parse");
    EXPECT_TRUE(test::NetProbeFolders::read(folders.socksProbeLog()).endsWith(" [socks] FAIL step=parse\r\n"));
    EXPECT_EQ(QFileInfo(folders.netProbeLog()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(NetProbeLogRecords, AreNeverWrittenThroughALinkOrIntoAFolderOfOthers)
{
    test::NetProbeFolders folders;
    const std::string folder = folders.probeLogFolder().toStdString();
    const std::string victim = (folders.tmp() + QStringLiteral("/victim")).toStdString();
    ASSERT_TRUE(QFile(QString::fromStdString(victim)).open(QIODevice::WriteOnly));

    // A link planted where the log goes.
    ASSERT_TRUE(ensurePrivateFolder(folder));
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/mirvo_socks_probe.log").c_str()), 0);
    SocksProbeLog::printf("through a link");
    EXPECT_TRUE(test::NetProbeFolders::read(QString::fromStdString(victim)).isEmpty());

    // A link planted where the folder goes.
    unlink((folder + "/mirvo_socks_probe.log").c_str());
    rmdir(folder.c_str());
    const std::string elsewhere = (folders.tmp() + QStringLiteral("/elsewhere")).toStdString();
    mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    SocksProbeLog::printf("into a linked folder");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(elsewhere + "/mirvo_socks_probe.log")));

    // A folder others may write into: the app is not even told the path.
    unlink(folder.c_str());
    mkdir(folder.c_str(), 0777);
    chmod(folder.c_str(), 0777);
    EXPECT_FALSE(ensurePrivateFolder(folder));
    EXPECT_LT(openPrivateFile(folder, "x", O_WRONLY | O_CREAT), 0);
    EXPECT_EQ(getDiagLogPath(), "");

    // A folder of ours that others may only read is narrowed to ours alone.
    chmod(folder.c_str(), 0755);
    EXPECT_TRUE(ensurePrivateFolder(folder));
    struct stat st { };
    stat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(getDiagLogPath(), folder + "/mirvo_net_probe.log");

    // Another user's folder of that name (made first, or another user's own logs).
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(getDiagLogPath(), "");
        SocksProbeLog::printf("into another user's folder");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/mirvo_socks_probe.log")));
    }
}
