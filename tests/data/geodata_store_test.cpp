/*
 * Runs the store against gzipped lists held in memory and looks at the files it leaves in a
 * temporary folder. A request first needs the unpacked originals, from which it cuts small copies
 * per subscription, named after a key of the wanted codes. Load counts and log lines show which of
 * these steps really ran. Several tests build a second store over the same folder, so that only
 * what is on disk carries over. The last test uses the shipped lists instead.
 */
#include "data/geodata/geodata_store.h"

#include "core/errors.h"
#include "core/gzip.h"
#include "data/geodata/geodata_filter.h"
#include "geodata_test_lists.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

// The stores made here call back into the fixture, so none may outlive it. Assets are looked up at
// each load, which lets a test change them under a store that already exists.
class GeodataStoreTest : public TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        m_assets["assets/geodata/geoip.dat.gz"] = gzipCompress(geoIpList({"CN", "RU", "PRIVATE"}));
        m_assets["assets/geodata/geosite.dat.gz"] = gzipCompress(geoSiteList({"GOOGLE", "CN", "TELEGRAM"}));
        m_assets["assets/geodata/version.json"] = R"({"geoip":{"sha256":"aa"},"geosite":{"sha256":"bb"}})";
    }

    GeodataStore makeStore()
    {
        return GeodataStore({.loadAsset = [this](const QString &path) -> std::optional<QByteArray> {
                                 // Counted before the lookup, so a load that finds nothing counts
                                 // too.
                                 ++m_loads[path];
                                 if (!m_assets.contains(path))
                                     return std::nullopt;
                                 return m_assets.value(path);
                             },
            .log = [this](const QString &line) { m_log.append(line); }});
    }

    QString subsFile(const QString &name) const { return GeodataStore::subscriptionFolder("sub1") + "/" + name; }

    QMap<QString, QByteArray> m_assets;
    // Shared by all stores of one test, so the counts add up across them.
    QMap<QString, int> m_loads;
    QStringList m_log;
};

} // namespace

TEST(GeodataStoreKey, IsFnv1aOfTheFingerprint)
{
    // The key is the 32-bit hash as eight lowercase hex digits. It becomes part of the file names,
    // so a change here would leave existing copies unmatched.
    EXPECT_EQ(GeodataStore::keyOf("site:google|ip:cn"), "f19fa1c7");
    EXPECT_EQ(GeodataStore::keyOf("site:c4|ip:"), "07366df2"); // leading zero kept
    EXPECT_EQ(GeodataStore::keyOf(""), "811c9dc5");
}

TEST(GeodataStoreKey, AssetVersionText)
{
    struct Case {
        std::optional<QByteArray> json;
        const char *expected;
    };
    // A missing section or a hash that is not a string leaves its half empty, but the colon stays.
    // A section that is not an object, or a root that is not one, gives no version text at all.
    const Case cases[] = {
        {R"({"geoip":{"sha256":"a"},"geosite":{"sha256":"b"}})", "a:b"},
        {R"({"geosite":{"sha256":"b"}})", ":b"},
        {R"({"geoip":{},"geosite":{"sha256":7}})", ":"},
        {R"({"geoip":"a","geosite":{"sha256":"b"}})", ""},
        {"[1]", ""},
        {"{", ""},
        {std::nullopt, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GeodataStore::assetVersionText(c.json), QString::fromLatin1(c.expected));
}

TEST_F(GeodataStoreTest, CutsCopiesNamedAfterTheCodesAndReusesThem)
{
    GeodataStore store = makeStore();
    const GeodataTokens tokens({"google"}, {"cn"});
    const auto paths = runTask(store.prepareForSubscription("sub1", tokens));
    ASSERT_TRUE(paths);
    // One key covers both code lists, so the two files carry the same one.
    EXPECT_EQ(paths->geoIpPath, subsFile("geoip.f19fa1c7.dat"));
    EXPECT_EQ(paths->geoSitePath, subsFile("geosite.f19fa1c7.dat"));
    EXPECT_EQ(readFile(*paths->geoIpPath), geoIpList({"CN"}));
    EXPECT_EQ(readFile(*paths->geoSitePath), geoSiteList({"GOOGLE"}));
    EXPECT_EQ(readFile(GeodataStore::originalsFolder() + "/version.txt"), "aa:bb");
    EXPECT_TRUE(m_log.contains("geodata: распаковка полных баз (версия aa:bb)")) << m_log.join('\n').toStdString();
    EXPECT_TRUE(m_log.contains(QStringLiteral("geodata: распаковано: geoip %1 б, geosite %2 б")
                                   .arg(geoIpList({"CN", "RU", "PRIVATE"}).size())
                                   .arg(geoSiteList({"GOOGLE", "CN", "TELEGRAM"}).size())));

    // The same codes again: the copies are taken as they are, the originals are not looked at.
    ASSERT_TRUE(QDir(GeodataStore::originalsFolder()).removeRecursively());
    // Two signs that the second call did no unpacking: the removed folder does not come back, and
    // the load count does not move.
    const int loadsBefore = m_loads.value("assets/geodata/geoip.dat.gz");
    EXPECT_EQ(runTask(store.prepareForSubscription("sub1", tokens)), paths);
    EXPECT_FALSE(QFileInfo::exists(GeodataStore::originalsFolder()));
    EXPECT_EQ(m_loads.value("assets/geodata/geoip.dat.gz"), loadsBefore);

    // One code more: new copies under a new key, the old ones go (other files stay).
    QFile note(subsFile("notes.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    // This store has unpacked nothing yet and the originals folder is gone, so it has to unpack
    // again before it can cut.
    GeodataStore fresh = makeStore();
    const GeodataTokens more({"google", "telegram"}, {"cn"});
    const auto newPaths = runTask(fresh.prepareForSubscription("sub1", more));
    ASSERT_TRUE(newPaths);
    const QString key = GeodataStore::keyOf(more.fingerprint());
    EXPECT_EQ(newPaths->geoSitePath, subsFile("geosite." + key + ".dat"));
    EXPECT_EQ(readFile(*newPaths->geoSitePath), geoSiteList({"GOOGLE", "TELEGRAM"}));
    // The geoip copy is renamed as well, although its only code is still cn, because the added
    // site code changes the common key.
    EXPECT_EQ(QDir(GeodataStore::subscriptionFolder("sub1")).entryList(QDir::Files, QDir::Name),
        (QStringList {"geoip." + key + ".dat", "geosite." + key + ".dat", "notes.txt"}));
}

TEST_F(GeodataStoreTest, OnlyTheNeededKindsAndMissingCodes)
{
    GeodataStore store = makeStore();
    // With no codes at all there is no result, and not even the root folder is created.
    EXPECT_EQ(runTask(store.prepareForSubscription("sub1", GeodataTokens())), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(GeodataStore::rootFolder()));

    // Codes match whatever their case, and one that the list lacks is logged rather than failing
    // the request. With no IP codes there is neither a geoip path nor a geoip file.
    const auto paths = runTask(store.prepareForSubscription("sub1", GeodataTokens({"Google", "netflix"}, {})));
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->geoIpPath, std::nullopt);
    EXPECT_EQ(QDir(GeodataStore::subscriptionFolder("sub1")).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(readFile(*paths->geoSitePath), geoSiteList({"GOOGLE"}));
    EXPECT_TRUE(m_log.contains("geodata: geosite [sub1]: в базе нет категорий netflix"))
        << m_log.join('\n').toStdString();
    // The time taken varies, so only both ends of the line are compared. The final 1 counts the
    // categories found, not the two asked for.
    EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(), [](const QString &line) {
        return line.startsWith("geodata: geosite [sub1]: ") && line.endsWith(" мс, категорий 1");
    }));

    // No wanted code at all: an empty list is written.
    const auto nothing = runTask(store.prepareForSubscription("sub2", GeodataTokens({}, {"xx"})));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(readFile(*nothing->geoIpPath), QByteArray());
}

TEST_F(GeodataStoreTest, UnrecognisedOriginalIsCopiedWhole)
{
    // The gzip layer is sound; only the unpacked bytes lack the layout the filter knows. It then
    // bails out and returns its input whole, which is what ends up in the copy.
    const QByteArray odd("\x12\x03odd", 5);
    m_assets["assets/geodata/geoip.dat.gz"] = gzipCompress(odd);
    GeodataStore store = makeStore();
    const auto paths = runTask(store.prepareForSubscription("sub1", GeodataTokens({}, {"cn"})));
    ASSERT_TRUE(paths);
    EXPECT_EQ(readFile(*paths->geoIpPath), odd);
    EXPECT_TRUE(m_log.contains("geodata: geoip: формат не распознан, кладём полную базу"));
}

TEST_F(GeodataStoreTest, OriginalsAreUnpackedOncePerVersion)
{
    {
        GeodataStore store = makeStore();
        // Concurrent callers share the one unpacking.
        auto first = store.ensureOriginals();
        // Requested before the first task has been waited for, so the two overlap. Both must
        // deliver the folder, while the asset is loaded once.
        auto second = store.ensureOriginals();
        EXPECT_EQ(runTask(std::move(first)), GeodataStore::originalsFolder());
        EXPECT_EQ(runTask(std::move(second)), GeodataStore::originalsFolder());
        EXPECT_EQ(m_loads.value("assets/geodata/geosite.dat.gz"), 1);
    }
    // A new process with the same version finds the folder ready.
    {
        // A new object stands in for a new process: it knows only what the folder and its version
        // file tell it.
        GeodataStore store = makeStore();
        runTask(store.ensureOriginals());
        EXPECT_EQ(m_loads.value("assets/geodata/geosite.dat.gz"), 1);
    }
    // A missing list makes it unpack both again.
    ASSERT_TRUE(QFile::remove(GeodataStore::originalsFolder() + "/geosite.dat"));
    {
        GeodataStore store = makeStore();
        runTask(store.ensureOriginals());
        // One load from the first block and one from here: geoip is loaded again although only
        // geosite was missing.
        EXPECT_EQ(m_loads.value("assets/geodata/geoip.dat.gz"), 2);
        EXPECT_TRUE(QFileInfo::exists(GeodataStore::originalsFolder() + "/geosite.dat"));
    }
    // Without a version every process unpacks again and no version file is written.
    m_assets.remove("assets/geodata/version.json");
    // The file left by the earlier unpacking has to go, or the last check could not tell that none
    // was written.
    QFile::remove(GeodataStore::originalsFolder() + "/version.txt");
    for (int i = 0; i < 2; ++i) {
        GeodataStore store = makeStore();
        runTask(store.ensureOriginals());
    }
    // Two loads from before plus one for each of the two stores in the loop.
    EXPECT_EQ(m_loads.value("assets/geodata/geoip.dat.gz"), 4);
    EXPECT_FALSE(QFileInfo::exists(GeodataStore::originalsFolder() + "/version.txt"));
    EXPECT_TRUE(m_log.contains("geodata: распаковка полных баз (версия неизвестна)"));
}

TEST_F(GeodataStoreTest, FailedUnpackingIsReportedAndRetried)
{
    // Kept aside so that the good list can be put back later.
    const QByteArray geosite = m_assets.take("assets/geodata/geosite.dat.gz");
    GeodataStore store = makeStore();
    EXPECT_THROW(runTask(store.prepareForSubscription("sub1", GeodataTokens({"google"}, {}))), AppError);
    // The second kind of failure: the asset is there but cannot be unpacked.
    m_assets["assets/geodata/geosite.dat.gz"] = QByteArray("not gzip");
    EXPECT_THROW(runTask(store.ensureOriginals()), AppError);

    m_assets["assets/geodata/geosite.dat.gz"] = geosite;
    // Still the same store, so neither failure may be remembered as the outcome of unpacking.
    const auto paths = runTask(store.prepareForSubscription("sub1", GeodataTokens({"google"}, {})));
    ASSERT_TRUE(paths);
    EXPECT_EQ(readFile(*paths->geoSitePath), geoSiteList({"GOOGLE"}));
}

TEST_F(GeodataStoreTest, ClearingAndUnsafeIds)
{
    GeodataStore store = makeStore();
    runTask(store.prepareForSubscription("sub1", GeodataTokens({"google"}, {})));
    runTask(store.prepareForSubscription("sub2", GeodataTokens({"google"}, {})));
    runTask(store.clearSubscription("sub1"));
    EXPECT_FALSE(QFileInfo::exists(GeodataStore::subscriptionFolder("sub1")));
    EXPECT_TRUE(QFileInfo::exists(GeodataStore::subscriptionFolder("sub2")));
    // Clearing a subscription that has no folder is not an error.
    runTask(store.clearSubscription("nope"));

    // An id that would step out of the subscription folders touches nothing.
    for (const QString &id : {QString(), QStringLiteral(".."), QStringLiteral("../subs"), QStringLiteral("a\\b")}) {
        // The two calls differ on a bad id: clearing ignores it quietly, preparing throws.
        runTask(store.clearSubscription(id));
        EXPECT_THROW(runTask(store.prepareForSubscription(id, GeodataTokens({"google"}, {}))), ArgumentError);
    }
    // If one of the ids had led to a parent folder, clearing it would have taken sub2 along.
    EXPECT_TRUE(QFileInfo::exists(GeodataStore::subscriptionFolder("sub2")));
}

TEST_F(GeodataStoreTest, ShippedListsHaveTheCoreLayout)
{
    GeodataStore store; // the assets beside the app library
    const auto paths = runTask(
        store.prepareForSubscription("sub1", GeodataTokens({"google", "category-ads-all"}, {"ru", "private"})));
    ASSERT_TRUE(paths);
    for (const QString &path : {*paths->geoIpPath, *paths->geoSitePath}) {
        const QByteArray copy = readFile(path);
        // Filtering a copy again by all four codes must change nothing. Each file holds the two of
        // its own kind, and equal output shows that no other entry got in.
        const GeodataFilterResult again
            = GeodataFilter::keepOnly(copy, {"google", "category-ads-all", "ru", "private"});
        EXPECT_FALSE(again.bailedOut) << path.toStdString();
        EXPECT_EQ(again.kept.size(), 2) << path.toStdString();
        EXPECT_EQ(again.output, copy);
    }
}
