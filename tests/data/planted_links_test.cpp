// Symbolic links planted in the program's own folders: whatever the program writes, renames,
// narrows or deletes there never reaches the file or folder a link points to.

#include "core/app_paths.h"
#include "core/gzip.h"
#include "core/iso_time.h"
#include "data/encrypted_file_secure_store.h"
#include "data/geodata/geodata_store.h"
#include "data/multi_subscription_cache.h"
#include "data/settings_store.h"
#include "domain/subscription_parser.h"

#include "geodata_test_lists.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

// Adds nothing to the fixture. The type of its own gives the tests their suite name, and folders()
// and path() come from the base.
class PlantedLinksTest : public TempDirFixture { };

// The mask keeps the set-id and sticky bits along with the permissions and drops the file type.
// stat follows links, so a path that is a link gives its target's mode; the struct is zeroed first
// so that a failed call does not leave the bits undefined.
mode_t victimMode(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// What a victim folder holds, with each file's bytes, and the folder's own mode.
QString victimFolderState(const QString &folder)
{
    // The mode leads the text in octal: a folder with mode 0755 begins with "755".
    QString state = QString::number(victimMode(folder), 8);
    // Sorting by name makes two snapshots of an unchanged folder equal as text, and Hidden lets a
    // new dot file in the victim show up.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        state += u' ' + name + u'=' + QString::fromLatin1(readFile(folder + u'/' + name).toHex());
    return state;
}

// Serves the assets from memory. Matching on the end of the path makes the folder the store asks
// in irrelevant, and a path other than these three gives nullopt.
GeodataStore plantedGeodataStore()
{
    return GeodataStore({.loadAsset = [](const QString &path) -> std::optional<QByteArray> {
        if (path.endsWith(u"geoip.dat.gz"))
            return gzipCompress(geoIpList({"CN", "RU"}));
        if (path.endsWith(u"geosite.dat.gz"))
            return gzipCompress(geoSiteList({"GOOGLE", "CN"}));
        if (path.endsWith(u"version.json"))
            return QByteArray(R"({"geoip":{"sha256":"aa"},"geosite":{"sha256":"bb"}})");
        return std::nullopt;
    }});
}

} // namespace

TEST_F(PlantedLinksTest, NothingIsWrittenRenamedNarrowedOrDeletedThroughALink)
{
    const QString support = folders().applicationSupport;
    const GeodataTokens tokens({}, {"cn"});
    const QString geodataSubs = support + QStringLiteral("/geodata/subs");
    // Built from the same tokens the geodata acts pass on, because the file name holds a key
    // computed from their fingerprint. With other tokens the link would sit at a name the act does
    // not use.
    const QString cutTarget = geodataSubs + QStringLiteral("/sub1/geoip.") + GeodataStore::keyOf(tokens.fingerprint()) + QStringLiteral(".dat");
    struct Case {
        const char *name;
        QString link; // the link planted in the program's folders
        bool folder; // the link points to a folder (else to a file)
        std::function<void()> act; // what the program does there; a refusal may throw
    };
    const Case cases[] = {
        {"settings file", support + "/settings.json", false,
            [&] {
                SettingsStore store(support + "/settings.json");
                store.setString("k", "v");
                store.flush();
            }},
        {"settings journal", support + "/settings.json.journal", false,
            [&] { SettingsStore(support + "/settings.json").setString("k", "v"); }},
        {"subscription cache", support + "/multi_subs_v1.json", false,
            [&] {
                SubscriptionEntry entry {"a", "https://a.example/sub",
                    SubscriptionParser().parse({}, "vless://id-1@a.example:443#A"),
                    *parseIsoTime(u"2025-03-01T10:15:30Z"), false, std::nullopt};
                MultiSubscriptionCache cache;
                runTask(cache.save({entry}));
            }},
        {"secure store folder", support + "/secure_store", true,
            [] { runTask(EncryptedFileSecureStore().write("k", "secret")); }},
        {"secure store key", support + "/secure_store/secrets.key", false,
            [] {
                EncryptedFileSecureStore store;
                runTask(store.write("k", "secret"));
                // Reached only when the write did not throw. The store may refuse a planted key,
                // but once it accepts a write it must be able to read the secret back.
                EXPECT_EQ(runTask(store.read("k")), QStringLiteral("secret"));
            }},
        {"geodata temporary file", cutTarget + ".tmp", false,
            [&] { runTask(plantedGeodataStore().prepareForSubscription("sub1", tokens)); }},
        {"geodata subscription folder", geodataSubs + "/sub1", true,
            [&] { runTask(plantedGeodataStore().prepareForSubscription("sub1", tokens)); }},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a clean support folder, the victim outside it.
        QDir(support).removeRecursively();
        QDir().mkpath(support);
        // The running number gives each case a victim of its own (victim0, victim1 and so on), so
        // nothing left by one case can alter the next one's snapshot.
        const QString victim = path(QStringLiteral("victim%1").arg(index++));
        if (c.folder) {
            QDir().mkpath(victim);
            // Names of the kind the acts themselves deal in, so a clean-up of old cuts or a key
            // made anew through the link would change the snapshot.
            writeFile(victim + "/geoip.other.dat", "keep me");
            writeFile(victim + "/secrets.key", QByteArray(32, 'K'));
            ::chmod(QFile::encodeName(victim).constData(), 0755);
        } else {
            // 32 bytes is the length of a key file the secure store makes, so in the key case the
            // victim could pass for a key by its size.
            writeFile(victim, QByteArray(32, 'K'));
        }
        // Reads the disk anew at each call, so the same lambda gives the picture before and after
        // the act.
        const auto state = [&] { return c.folder ? victimFolderState(victim) : QString::number(victimMode(victim), 8) + u' ' + QString::fromLatin1(readFile(victim).toHex()); };
        const QString before = state();
        QDir().mkpath(QFileInfo(c.link).absolutePath());
        // Without the link the comparison at the end would pass without having tested anything, so
        // a failure here ends the test.
        ASSERT_TRUE(QFile::link(victim, c.link));

        try {
            c.act();
        } catch (const std::exception &) {
            // Refusing is fine; reaching through the link is not.
        }

        // Compared whether or not the act threw, since it could have touched the victim before it
        // refused.
        EXPECT_EQ(state(), before);
    }
}
