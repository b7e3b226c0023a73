#include "data/multi_subscription_cache.h"

#include "core/json.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/stable_selection_key.h"
#include "domain/subscription_parser.h"
#include "support/build_paths.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

ParsedSubscription parsedOf(const QString &body)
{
    return SubscriptionParser().parse({}, body);
}

SubscriptionEntry entry(const QString &id, const QString &body = "vless://id-1@a.example:443#A")
{
    return {id, "https://" + id + ".example/sub", parsedOf(body), *parseIsoTime(u"2025-03-01T10:15:30.123456Z"), false,
        std::nullopt};
}

SubscriptionEntry bare(const QString &id, const ParsedSubscription &parsed = {})
{
    return {id, "", parsed, *parseIsoTime(u"2025-03-01T10:15:30Z"), false, std::nullopt};
}

QStringList idsOf(const QList<SubscriptionEntry> &entries)
{
    QStringList ids;
    for (const auto &e : entries)
        ids.append(e.id);
    return ids;
}

// The whole document's compact text: what the cache file must hold, however it is written.
QByteArray wholeDocument(const QList<SubscriptionEntry> &entries)
{
    Json list = Json::array();
    for (const SubscriptionEntry &entry : entries)
        list.push_back(entry.toJson());
    return jsonCompactBytes(Json {{"version", 1}, {"subscriptions", std::move(list)}});
}

QByteArray legacyFile(const ParsedSubscription &parsed)
{
    Json legacy = Json::object();
    legacy["version"] = 10;
    legacy["subscriptionUrl"] = "  https://old.example/sub  ";
    legacy["parsed"] = parsed.toJson();
    legacy["fetchedAt"] = "2024-12-31T23:00:00-01:00";
    return jsonCompactBytes(legacy);
}

class SubscriptionCacheTest : public TempDirFixture {
protected:
    QString cachePath() const { return folders().applicationSupport + "/multi_subs_v1.json"; }
    QString legacyPath() const { return folders().applicationSupport + "/subscription_cache_v10.json"; }

    MultiSubscriptionCache cache;
};

} // namespace

TEST_F(SubscriptionCacheTest, SavesCompactDocumentAndLoadsItBack)
{
    SubscriptionEntry one = entry("e1");
    one.isOriginal = true;
    runTask(cache.save({one}));
    const QByteArray expected = R"({"version":1,"subscriptions":[{"id":"e1","url":"https://e1.example/sub",)"
                                R"("fetchedAt":"2025-03-01T10:15:30.123456Z","parsed":)"
        + jsonCompactBytes(one.parsed.toJson()) + R"(,"isOriginal":true}]})";
    EXPECT_EQ(readFile(cachePath()), expected);
    EXPECT_EQ(runTask(cache.load()), QList<SubscriptionEntry>({one}));

    // An empty list is stored as such and never consults the legacy file.
    writeFile(legacyPath(), legacyFile(parsedOf("vless://id-9@old.example:443#Old")));
    runTask(cache.save({}));
    EXPECT_EQ(readFile(cachePath()), R"({"version":1,"subscriptions":[]})");
    EXPECT_TRUE(runTask(cache.load()).isEmpty());
    EXPECT_EQ(readFile(cachePath()), R"({"version":1,"subscriptions":[]})");
}

TEST_F(SubscriptionCacheTest, WritesServersOneAtATimeAsTheWholeDocumentReads)
{
    QFile profiles(test::fixturePath("subscriptions/profiles.json"));
    ASSERT_TRUE(profiles.open(QIODevice::ReadOnly));
    SubscriptionEntry fromProfiles = entry("profiles", QString::fromUtf8(profiles.readAll()));
    ASSERT_TRUE(fromProfiles.parsed.servers.last().profile->balancerCandidates);
    SubscriptionEntry links = entry("links",
        "#Основной\nvless://id-1@a.example:443?security=tls#Германия%20%7C%20Берлин\n"
        "trojan://p@b.example:8443#B\nhy2://pw@c.example:443#\"C\"\\n");
    links.sourceBody = "raw \"body\"";
    // Enough servers for the text to be written in several pieces.
    QString manyLinks;
    for (int i = 0; i < 4000; ++i)
        manyLinks += QStringLiteral("vless://id-%1@n%1.example:443?security=tls&sni=n.example#Node%20%1\n").arg(i);
    const SubscriptionEntry large = entry("large", manyLinks);
    const QList<SubscriptionEntry> entries {links, bare("empty"), fromProfiles, large};

    runTask(cache.save(entries));
    EXPECT_TRUE(entries.isDetached()) << "the cache keeps no share of a list it has written";
    const QByteArray written = readFile(cachePath());
    EXPECT_GT(written.size(), 2 << 20);
    EXPECT_EQ(written, wholeDocument(entries));
    // Nothing to keep of "empty".
    EXPECT_EQ(runTask(cache.load()), QList<SubscriptionEntry>({links, fromProfiles, large}));
}

// The program reads its own file piece by piece; a text of any other shape reads exactly as its
// whole document does.
TEST_F(SubscriptionCacheTest, TextsOfOtherShapesReadAsTheirWholeDocument)
{
    const QList<SubscriptionEntry> entries {
        entry("a", "vless://id-1@a.example:443#A\ntrojan://p@b.example:8443#B"), entry("b")};
    const QByteArray compact = wholeDocument(entries);
    const Json document = *parseJsonBytes(compact);
    Json reordered = Json::object();
    reordered["subscriptions"] = document.at("subscriptions");
    reordered["version"] = 1;
    const auto replaced = [&compact](const char *before, const char *after) {
        return QByteArray(compact).replace(before, after);
    };
    struct Case {
        const char *name;
        QByteArray text;
    };
    const Case cases[] = {
        {"indented", QByteArray::fromStdString(document.dump(2))},
        {"keys in another order", jsonCompactBytes(reordered)},
        {"an escaped key", replaced("\"servers\":", "\"\\u0073ervers\":")},
        {"a repeated key", replaced("\"servers\":", "\"servers\":[],\"servers\":")},
        {"a server that is no object", replaced("\"servers\":[", "\"servers\":[null,")},
        {"no count of lines", replaced("\"totalLines\":", "\"lineCount\":")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<SubscriptionEntry> expected;
        if (const auto whole = parseJsonBytes(c.text)) {
            for (Json element : whole->at("subscriptions")) {
                // A server that is no object costs only itself.
                Json &servers = element["parsed"]["servers"];
                if (servers.is_array())
                    servers.erase(std::remove_if(servers.begin(), servers.end(), [](const Json &s) { return !s.is_object(); }),
                        servers.end());
                try {
                    expected.append(SubscriptionEntry::fromJson(element));
                } catch (const std::exception &) {
                }
            }
        }
        writeFile(cachePath(), c.text);
        MultiSubscriptionCache fresh;
        EXPECT_EQ(runTask(fresh.load()), expected);
    }
    writeFile(cachePath(), compact);
    EXPECT_EQ(runTask(cache.load()), entries);
}

// Servers and bodies in the program's own frame but of any form read as the whole document reads
// them: the servers of share links and plain bodies are read straight from their text, every
// other form as a document.
TEST_F(SubscriptionCacheTest, StoredServersAndBodiesOfAnyFormReadAsTheWholeDocumentReadsThem)
{
    SubscriptionEntry plain = entry("a", "vless://id-1@a.example:443#A\ntrojan://p@b.example:8443#B");
    plain.sourceBody = "dmxlc3M6Ly9pZC0xQGEuZXhhbXBsZTo0NDMjQQ";
    const QByteArray compact = wholeDocument({plain, entry("b")});
    const QByteArray first = jsonCompactBytes(plain.parsed.servers.first().toJson());
    const QByteArray body = R"("sourceBody":"dmxlc3M6Ly9pZC0xQGEuZXhhbXBsZTo0NDMjQQ")";
    ASSERT_TRUE(compact.contains(first) && compact.contains(body));
    const QByteArray config = R"("{\"outbounds\":[{\"protocol\":\"vless\"}]}")";
    const QByteArray frame
        = R"({"protocol":"vless","host":"a.example","port":443,"raw":"vless://id-1@a.example:443#A",)"
          R"("stableSelectionKey":"k1",%1"mirvoHostId":1})";
    const auto server = [&](const QByteArray &fields) {
        return QByteArray(compact).replace(first, QByteArray(frame).replace("%1", fields));
    };
    const auto withBody = [&](const QByteArray &text) { return QByteArray(compact).replace(body, text); };
    const QByteArray files[] = {
        server(R"("name":"Германия 🇩🇪 \"q\" \\ \/ \b\f\n\r\t \u00e9\ud83d\ude00",)"),
        server(R"("name":null,"serverDescription":null,"commentHint":"  c  ",)"),
        server(R"("name":"N","serverDescription":".","pingMeasureJson":)" + config + ","),
        server(R"("name":"N","pingMeasureJson":"",)"),
        server(R"("name":"N","pingMeasureJson":null,"pingMeasureCandidateJsons":["",null],)"),
        server(R"("name":"N","pingMeasureCandidateJsons":["",)" + config + "],"),
        server(R"("name":"N","pingMeasureJson":"  {}  ",)"),
        server(R"("name":"N","pingMeasureCandidateJsons":[1],)"),
        server(R"("name":"N","pingMeasureCandidateJsons":"{}",)"),
        server(R"("name":"N","port":443.9,)"),
        server(R"("name":"N","port":12345678901234567890,)"),
        server(R"("name":"N","port":null,)"),
        server(R"("name":"A","name":"B",)"),
        server(R"("name":"N","extra":{"a":[1]},)"),
        server(R"("name":"N","stableSelectionKey":"  k2  ",)"),
        server(R"("name":"N","routingJson":"{}",)"),
        withBody(R"("sourceBody":"line \"one\"\n\u00e9 Ж")"),
        withBody(R"("sourceBody":"")"),
        withBody(R"("sourceBody":null)"),
        withBody(R"("sourceBody":"a","sourceBody":"b")"),
        // Not read by either reader: the whole file is lost as the document says.
        server(R"("name":"N","pingMeasureJson":"{)"
               "\x01"
               R"(}",)"),
        server(R"("name":"N","pingMeasureJson":"{)"
               "\xff"
               R"(}",)"),
        server(R"("name":"\udc00",)"),
        server(R"("name":"N","pingMeasureJson":"{\x}",)"),
        withBody(R"("sourceBody":"a\x")"),
        withBody(R"("sourceBody":"a)"
                 "\x01"
                 R"(")"),
        withBody(R"("sourceBody":"a)"
                 "\xc0\xaf"
                 R"(")"),
    };
    for (const QByteArray &file : files) {
        SCOPED_TRACE(file.toStdString());
        QList<SubscriptionEntry> expected;
        if (const auto whole = parseJsonBytes(file)) {
            for (const Json &element : whole->at("subscriptions")) {
                try {
                    SubscriptionEntry read = SubscriptionEntry::fromJson(element);
                    for (SubscriptionServer &s : read.parsed.servers)
                        measureStoredServerOnDemand(s, SubscriptionParser::standardPingMeasure());
                    read.parsed = repairParsedStableKeys(read.parsed);
                    expected.append(read);
                } catch (const std::exception &) { }
            }
        }
        writeFile(cachePath(), file);
        MultiSubscriptionCache fresh;
        EXPECT_EQ(runTask(fresh.load()), expected);
    }

    // A value of the wrong type costs what holds it: a server its server, a body its entry's
    // contents, whose place and URL stay to be fetched again.
    const struct {
        QByteArray file;
        qsizetype servers;
        QStringList fetchAgain;
    } damaged[] = {
        {server(R"("name":"N","port":"443",)"), 1, {"a", "b"}},
        {server(R"( "name" : "N" , "port" : -5 ,)"), 1, {"a", "b"}},
        {withBody(R"("sourceBody":5)"), 0, {"a"}},
    };
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.file.toStdString());
        writeFile(cachePath(), c.file);
        QFile::remove(cachePath() + ".corrupt");
        MultiSubscriptionCache fresh;
        const auto loaded = runTask(fresh.load());
        ASSERT_EQ(idsOf(loaded), QStringList({"a", "b"}));
        EXPECT_EQ(loaded[0].url, plain.url);
        EXPECT_EQ(loaded[0].parsed.servers.size(), c.servers);
        EXPECT_EQ(fresh.entriesToFetchAgain(), c.fetchAgain);
    }
}

// The fixture was written while every parse built each server's ping-measure configuration and
// kept it: restored, the servers keep none of them but build them when asked, and are the servers
// the file holds, as the file is written back byte for byte.
TEST_F(SubscriptionCacheTest, ACacheWrittenWithParsedConfigurationsRestoresAndRewritesAsItWas)
{
    const QByteArray stored = readFile(test::fixturePath("subscriptions/multi_subs_v1_configs_from_parse.json"));
    const std::optional<Json> document = parseJsonBytes(stored);
    ASSERT_TRUE(document);
    QList<SubscriptionEntry> asStored;
    for (const Json &element : document->at("subscriptions"))
        asStored.append(SubscriptionEntry::fromJson(element));
    ASSERT_EQ(asStored.size(), 3);
    ASSERT_TRUE(asStored[1].parsed.servers.last().profile->pingMeasureCandidateJsons);
    writeFile(cachePath(), stored);

    const QList<SubscriptionEntry> restored = runTask(cache.load());
    EXPECT_EQ(restored, asStored);
    for (const SubscriptionEntry &entry : restored) {
        for (const SubscriptionServer &server : entry.parsed.servers) {
            EXPECT_FALSE(server.profile->pingMeasureJson || server.profile->pingMeasureCandidateJsons)
                << server.name.toStdString();
        }
    }
    // What parsing the stored body again gives.
    ParsedSubscription reparsed = SubscriptionParser().parseUtf8(
        {{"profile-title", {"Realistic"}}, {"subscription-userinfo", {"upload=1; download=2; total=30; expire=1900000000"}}},
        restored[0].sourceBody->bytes());
    EXPECT_EQ(restored[0].parsed, reparsed);

    runTask(cache.save(restored));
    EXPECT_EQ(readFile(cachePath()), stored);
}

// Bodies written in unusual ways: each reads as its text says, and the entry it gives is stored,
// restored equal and stored again byte for byte.
TEST_F(SubscriptionCacheTest, OddBodiesReadAsTheirTextSaysAndSurviveAStoreAndRestore)
{
    struct Server {
        QString protocol;
        QString host;
        QString name;
    };
    const QString vless = QStringLiteral("vless://id-1@a.example:443?security=tls#Name%20One");
    const QString trojan = QStringLiteral("trojan://p@b.example:8443#Name Two");
    const QList<Server> both {{"vless", "a.example", "Name One"}, {"trojan", "b.example", "Name Two"}};
    QFile profiles(test::fixturePath("subscriptions/profiles.json"));
    ASSERT_TRUE(profiles.open(QIODevice::ReadOnly));
    const QByteArray profileBody = profiles.readAll();
    struct Case {
        const char *name;
        QByteArray body;
        QList<Server> servers;
        // What the parser measures pings with: a builder that builds none, or the program's own.
        bool buildsPingConfigurations = true;
    };
    const Case cases[] = {
        {"lines ended by CR alone", (vless + u'\r' + trojan).toUtf8(), both},
        {"lines ended by U+2028", (vless + QChar(0x2028) + trojan).toUtf8(), both},
        {"lines ended by U+2029 in base64", (vless + QChar(0x2029) + trojan).toUtf8().toBase64(), both},
        {"a name whose escapes are no UTF-8", "vless://id-1@a.example:443#Caf%E9", {{"vless", "a.example", "Caf%E9"}}},
        {"a name parameter that does not decode twice", "trojan://p@b.example:8443?remarks=Speed%20100%25",
            {{"trojan", "b.example", "Speed 100%"}}},
        {"JSON profiles followed by a NUL and junk", profileBody + QByteArray("\0junk", 5), {}},
        {"a full-width scheme", QStringLiteral("\uFF56less://id-1@a.example:443#Wide").toUtf8(), {}},
        {"a letter before the scheme", "xvless://id-1@a.example:443#Glued", {}},
        {"a host starting with a byte-order mark",
            R"([{"remarks":"Bom","outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":")"
            "\xEF\xBB\xBF"
            R"(c.example","port":443,"users":[{"id":"u"}]}]}}]}])",
            {{"vless", QChar(0xFEFF) + QStringLiteral("c.example"), "Bom"}}},
        {"balancers whose candidates have no ping configuration", profileBody, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SubscriptionParser parser
            = c.buildsPingConfigurations ? SubscriptionParser() : SubscriptionParser(PingMeasureJsonBuilder());
        SubscriptionEntry read {QStringLiteral("odd"), QStringLiteral("https://odd.example/sub"),
            parser.parseUtf8({}, c.body), *parseIsoTime(u"2025-03-01T10:15:30Z"), false, std::nullopt};
        if (c.buildsPingConfigurations) {
            ASSERT_EQ(read.parsed.servers.size(), c.servers.size());
            for (qsizetype i = 0; i < c.servers.size(); ++i) {
                EXPECT_EQ(read.parsed.servers[i].protocol, c.servers[i].protocol) << i;
                EXPECT_EQ(read.parsed.servers[i].host, c.servers[i].host) << i;
                EXPECT_EQ(read.parsed.servers[i].name, c.servers[i].name) << i;
            }
        } else {
            ASSERT_TRUE(read.parsed.servers.last().profile->balancerCandidateRaws);
        }
        if (read.parsed.servers.isEmpty())
            continue;
        runTask(cache.save({read}));
        const QByteArray stored = readFile(cachePath());
        MultiSubscriptionCache restart;
        const QList<SubscriptionEntry> restored = runTask(restart.load());
        EXPECT_EQ(restored, QList<SubscriptionEntry>({read}));
        runTask(restart.save(restored));
        EXPECT_EQ(readFile(cachePath()), stored);
    }
}

TEST_F(SubscriptionCacheTest, LoadKeepsUsableEntriesAndRepairsKeys)
{
    ParsedSubscription titled;
    titled.profileTitle = "Only a title";
    ParsedSubscription emptyProfiles;
    emptyProfiles.emptyProfileMessages = {"No servers for your plan"};
    SubscriptionEntry keyless = entry("keyless");
    keyless.parsed.servers[0].stableSelectionKey.clear();

    Json list = Json::array();
    list.push_back(entry("servers").toJson());
    list.push_back(bare("nothing").toJson());
    list.push_back(bare("title", titled).toJson());
    list.push_back(bare("messages", emptyProfiles).toJson());
    list.push_back(keyless.toJson());
    list.push_back("not an entry");
    list.push_back(Json::parse(R"({"id":"broken","isOriginal":"yes"})"));
    writeFile(cachePath(), jsonCompactBytes(Json {{"version", 1}, {"subscriptions", list}}));

    const auto loaded = runTask(cache.load());
    EXPECT_EQ(idsOf(loaded), QStringList({"servers", "title", "messages", "keyless"}));
    EXPECT_EQ(loaded[3].parsed.servers[0].stableSelectionKey, entry("x").parsed.servers[0].stableSelectionKey);
    EXPECT_FALSE(loaded[3].parsed.servers[0].stableSelectionKey.isEmpty());
}

// A stored port is read in the link parser's range, by the streamed reader and the whole
// document's alike. A port the parser would refuse is damage that costs only its server: the
// entry stays with its other servers, the file is kept aside, and the entry is named to be
// fetched again; an entry left with no server keeps its place and URL, and a later read of it
// (the file then sound) still keeps it until a fetch succeeds. The ports at the range's ends and
// a server without one are read.
TEST_F(SubscriptionCacheTest, AStoredPortOutsideTheParsersRangeCostsOnlyItsServer)
{
    struct Case {
        Json port;
        bool read;
    };
    const Case cases[] = {
        {1, true}, {65535, true}, {nullptr, true}, {0, false}, {-1, false}, {65536, false},
        {2147483648LL, false}, {"443", false}, {443.5, true},
    };
    const QString aside = cachePath() + ".corrupt";
    for (const Case &c : cases) {
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(c.port.dump() + (alone ? " (the entry's only server)" : " (one of two servers)"));
            const SubscriptionEntry ported
                = entry("ported", alone ? "vless://id-1@a.example:443#A" : "vless://id-1@a.example:443#A\ntrojan://p@b.example:8443#B");
            Json stored = ported.toJson();
            stored["parsed"]["servers"][0]["port"] = c.port;
            writeFile(cachePath(), jsonCompactBytes(Json {{"version", 1}, {"subscriptions", {entry("kept").toJson(), stored}}}));
            QFile::remove(aside);
            VpnSystemLog::instance().clear();

            MultiSubscriptionCache fresh;
            const auto loaded = runTask(fresh.load());
            ASSERT_EQ(idsOf(loaded), QStringList({"kept", "ported"}));
            EXPECT_EQ(loaded[1].url, ported.url) << "the subscription's link is never lost";
            EXPECT_EQ(QFileInfo::exists(aside), !c.read);
            if (c.read) {
                EXPECT_EQ(loaded[1].parsed.servers[0].port,
                    c.port.is_null() ? std::nullopt : std::optional<qint64>(qint64(c.port.get<double>())));
                EXPECT_TRUE(fresh.entriesToFetchAgain().isEmpty());
                continue;
            }
            EXPECT_EQ(fresh.entriesToFetchAgain(), QStringList({"ported"}));
            ASSERT_EQ(VpnSystemLog::instance().lines().size(), 1);
            EXPECT_TRUE(VpnSystemLog::instance().lines().first().contains("1 unreadable servers skipped"))
                << VpnSystemLog::instance().lines().first().toStdString();
            if (!alone) {
                ASSERT_EQ(loaded[1].parsed.servers.size(), 1);
                EXPECT_EQ(loaded[1].parsed.servers[0].raw, ported.parsed.servers[1].raw);
                EXPECT_EQ(loaded[1].fetchedAt, ported.fetchedAt);
                continue;
            }
            EXPECT_TRUE(loaded[1].parsed.servers.isEmpty());
            EXPECT_TRUE(MultiSubscriptionCache::awaitsFetch(loaded[1]));
            // Saved as it is (a fetch that failed): the next start still has it, to fetch again.
            runTask(fresh.save(loaded));
            VpnSystemLog::instance().clear();
            MultiSubscriptionCache later;
            EXPECT_EQ(idsOf(runTask(later.load())), QStringList({"kept", "ported"}));
            EXPECT_EQ(later.entriesToFetchAgain(), QStringList({"ported"}));
            EXPECT_TRUE(VpnSystemLog::instance().lines().isEmpty()) << "a sound file is no damage";
        }
    }
}

// An entry whose own fields do not read keeps its place, id and URL, and nothing else: it is to
// be fetched again. One without a URL has nothing to be fetched from and is skipped as before.
TEST_F(SubscriptionCacheTest, AnEntryThatDoesNotReadKeepsItsUrl)
{
    Json broken = entry("broken").toJson();
    broken["parsed"]["totalLines"] = "many";
    broken["isOriginal"] = true;
    Json nameless = bare("nameless", parsedOf("vless://id-1@a.example:443#A")).toJson();
    nameless["parsed"]["totalLines"] = "many";
    writeFile(cachePath(), jsonCompactBytes(Json {{"version", 1}, {"subscriptions", {broken, nameless, entry("good").toJson()}}}));

    const auto loaded = runTask(cache.load());
    ASSERT_EQ(idsOf(loaded), QStringList({"broken", "good"}));
    EXPECT_EQ(loaded[0].url, entry("broken").url);
    EXPECT_TRUE(loaded[0].isOriginal);
    EXPECT_TRUE(loaded[0].parsed.servers.isEmpty());
    EXPECT_EQ(cache.entriesToFetchAgain(), QStringList({"broken"}));
    EXPECT_TRUE(QFileInfo::exists(cachePath() + ".corrupt"));
}

TEST_F(SubscriptionCacheTest, MigratesTheLegacyFileWhenNothingUsableIsCached)
{
    const ParsedSubscription legacyParsed = parsedOf("vless://id-9@old.example:443#Old");
    const QByteArray nothingUsable
        = jsonCompactBytes(Json {{"version", 1}, {"subscriptions", Json::array({bare("n").toJson()})}});
    const QByteArray cases[] = {
        nothingUsable,
        "{\"version\":1,\"subscriptions\":[{\"id\":\"trunc",
        R"({"version":2,"subscriptions":[]})",
        R"({"version":1})",
        "<missing>",
    };
    for (const QByteArray &cached : cases) {
        QFile::remove(cachePath());
        if (cached != "<missing>")
            writeFile(cachePath(), cached);
        writeFile(legacyPath(), legacyFile(legacyParsed));
        MultiSubscriptionCache fresh;
        const auto loaded = runTask(fresh.load());
        ASSERT_EQ(loaded.size(), 1) << cached.constData();
        const SubscriptionEntry &migrated = loaded.first();
        EXPECT_EQ(migrated.url, "https://old.example/sub");
        EXPECT_EQ(formatIsoUtc(migrated.fetchedAt), "2025-01-01T00:00:00.000Z");
        EXPECT_EQ(migrated.parsed, legacyParsed);
        EXPECT_FALSE(migrated.isOriginal);
        EXPECT_FALSE(migrated.id.isEmpty());
        // The migrated entry replaced the cache; the legacy file stays for the clean-up.
        EXPECT_EQ(readFile(cachePath()), wholeDocument(loaded));
        EXPECT_TRUE(QFile::exists(legacyPath()));
    }

    // A legacy file that is not usable migrates nothing and leaves the cache file as it was.
    const QByteArray unusableLegacy[] = {
        jsonCompactBytes(Json {{"version", 9}, {"parsed", legacyParsed.toJson()}}),
        jsonCompactBytes(Json {{"version", 10}, {"parsed", ParsedSubscription().toJson()}}),
        jsonCompactBytes(Json {{"version", 10}, {"parsed", legacyParsed.toJson()}, {"subscriptionUrl", 3}}),
        "garbage",
    };
    for (const QByteArray &legacy : unusableLegacy) {
        writeFile(cachePath(), nothingUsable);
        writeFile(legacyPath(), legacy);
        MultiSubscriptionCache fresh;
        EXPECT_TRUE(runTask(fresh.load()).isEmpty()) << legacy.constData();
        EXPECT_EQ(readFile(cachePath()), nothingUsable);
    }
}

TEST_F(SubscriptionCacheTest, ADamagedFileIsKeptAsideBeforeAnythingOverwritesIt)
{
    const QString aside = cachePath() + ".corrupt";
    Json oneBroken = Json::array({entry("good").toJson(), Json::parse(R"({"id":"broken","isOriginal":"yes"})")});
    const QByteArray partlyBroken = jsonCompactBytes(Json {{"version", 1}, {"subscriptions", oneBroken}});
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList loaded;
    };
    const Case cases[] = {
        {"cut short by a crash", "{\"version\":1,\"subscriptions\":[{\"id\":\"trunc", {}},
        {"not JSON at all", QByteArray("\x00\x01garbage", 9), {}},
        {"written by a newer version", R"({"version":2,"subscriptions":[]})", {}},
        {"an entry that does not read", partlyBroken, {"good"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(aside);
        writeFile(cachePath(), c.bytes);
        VpnSystemLog::instance().clear();

        MultiSubscriptionCache fresh;
        EXPECT_EQ(idsOf(runTask(fresh.load())), c.loaded);
        runTask(fresh.save({entry("next")}));

        EXPECT_EQ(readFile(aside), c.bytes);
        EXPECT_EQ(accessMode(aside), 0600u);
        ASSERT_EQ(VpnSystemLog::instance().lines().size(), 1);
        EXPECT_TRUE(VpnSystemLog::instance().lines().first().contains("multi_subs_v1.json.corrupt"));
    }

    // A second damage keeps the first copy: after the first the program saved only what was
    // left, and that short list must not take the place of the copy.
    const QByteArray first = readFile(aside);
    writeFile(cachePath(), "garbage");
    VpnSystemLog::instance().clear();
    EXPECT_TRUE(runTask(cache.load()).isEmpty());
    EXPECT_EQ(readFile(aside), first);
    ASSERT_EQ(VpnSystemLog::instance().lines().size(), 1);
    EXPECT_TRUE(VpnSystemLog::instance().lines().first().contains("kept earlier as multi_subs_v1.json.corrupt"));

    // A sound file, and one whose entries are merely empty, leave no copy behind.
    QFile::remove(aside);
    runTask(cache.save({entry("a")}));
    EXPECT_EQ(idsOf(runTask(cache.load())), QStringList({"a"}));
    writeFile(cachePath(), jsonCompactBytes(Json {{"version", 1}, {"subscriptions", Json::array({bare("n").toJson()})}}));
    EXPECT_TRUE(runTask(cache.load()).isEmpty());
    EXPECT_FALSE(QFile::exists(aside));
}

TEST_F(SubscriptionCacheTest, TheCacheAndItsFolderAreOwnerOnly)
{
    // The folder as a default umask makes it, and a cache file that anyone may read.
    ::chmod(QFile::encodeName(folders().applicationSupport).constData(), 0755);
    writeFile(cachePath(), "{}");
    ::chmod(QFile::encodeName(cachePath()).constData(), 0644);
    runTask(cache.save({entry("a")}));
    EXPECT_EQ(accessMode(cachePath()), 0600u);
    EXPECT_EQ(accessMode(folders().applicationSupport), 0700u);
}

TEST_F(SubscriptionCacheTest, AFailedWriteLeavesThePreviousFileWhole)
{
    runTask(cache.save({entry("kept")}));
    const QByteArray previous = readFile(cachePath());

    // The write fails part-way: the file-size limit stops it after 64 bytes.
    QList<SubscriptionEntry> big;
    for (int i = 0; i < 20; ++i)
        big.append(entry(QString("big%1").arg(i)));
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        runTask(cache.save(big));
    } catch (const AppError &) {
        failed = true;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(failed);
    EXPECT_EQ(readFile(cachePath()), previous);
    EXPECT_EQ(QDir(folders().applicationSupport).entryList(QDir::Files), QStringList({"multi_subs_v1.json"}));
    EXPECT_EQ(idsOf(runTask(cache.load())), QStringList({"kept"}));
}

TEST_F(SubscriptionCacheTest, WritesRunInOrderAndAFailureBlocksNoLaterWrite)
{
    // Three saves issued at once: each waits for the one before, the last list wins.
    auto first = cache.save({entry("a")});
    auto second = cache.save({entry("a"), entry("b")});
    auto third = cache.save({entry("c")});
    auto loaded = cache.load();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    EXPECT_EQ(idsOf(runTask(std::move(loaded))), QStringList({"c"}));

    // The folder cannot be created: that save fails, the next one (folder back) succeeds.
    QDir(folders().applicationSupport).removeRecursively();
    writeFile(folders().applicationSupport, "a file where the folder belongs");
    EXPECT_THROW(runTask(cache.save({entry("lost")})), AppError);
    QFile::remove(folders().applicationSupport);
    runTask(cache.save({entry("d")}));
    EXPECT_EQ(idsOf(runTask(cache.load())), QStringList({"d"}));

    runTask(cache.clear());
    EXPECT_FALSE(QFile::exists(cachePath()));
    runTask(cache.clear()); // nothing to delete is no failure
}
