// "Excluded from VPN": defaults, the canonical form of own prefixes, the limit of 64, the
// rewritten exclusion file after every change, and the reconnect warning only when the page was
// opened with the VPN connected.

#include "features/settings/tunnel_exclude_settings_page.h"

#include "data/settings_store.h"
#include "data/tunnel_exclude_config_service.h"
#include "domain/tunnel_route_cidr.h"
#include "ui/app_user_banners.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

using namespace mirvo;

namespace {

class TunnelExcludeSettingsTest : public test::TempDirFixture {
protected:
    // The state loads asynchronously, so the page is handed out only once loading() is over.
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    std::unique_ptr<TunnelExcludeSettingsState> open(bool connected)
    {
        auto page = std::make_unique<TunnelExcludeSettingsState>(connected);
        EXPECT_TRUE(test::waitUntil([&] { return !page->loading(); }));
        return page;
    }
    // Reads the file afresh on each call, so every check sees the latest rewrite. A file that
    // cannot be opened reads as empty.
    static QByteArray excludeFile()
    {
        QFile file(TunnelExcludeConfigService::filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Keeps the order of the page's presets, so comparing with a list checks the order as well.
    static QStringList onPresets(const TunnelExcludeSettingsState &page)
    {
        QStringList on;
        for (const QVariant &preset : page.presets()) {
            if (preset.toMap().value("on").toBool())
                on.append(preset.toMap().value("id").toString());
        }
        return on;
    }
    // Types the text and presses Add.
    static void add(TunnelExcludeSettingsState &page, const QString &text)
    {
        page.setEntry(text);
        // runTask() waits for the coroutine to finish, so list, store and file can be checked
        // right after add().
        test::runTask(page.addCustomTask());
    }
};

} // namespace

TEST(TunnelExcludeEntry, CanonicalFormDuplicatesAndTheLimit)
{
    struct Case {
        QString entry;
        std::optional<QStringList> list;
    };
    const QStringList listed {"10.1.0.0/16"};
    const Case cases[] = {
        {"192.168.1.77/24", QStringList({"10.1.0.0/16", "192.168.1.0/24"})},
        {" 8.8.8.8 ", QStringList({"10.1.0.0/16", "8.8.8.8/32"})},
        {"10.1.2.3/16", listed},
        {"10.0.0.0/7", std::nullopt},
        {"300.1.1.1/24", std::nullopt},
        {"router", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tunnelExcludeListWithEntry(listed, c.entry), c.list) << c.entry.toStdString();

    QStringList full;
    for (int i = 0; i < 64; ++i)
        full.append(QStringLiteral("10.%1.0.0/16").arg(i));
    // A valid prefix that finds the list full gives the same list back and not nullopt, so it is
    // not mistaken for bad text.
    EXPECT_EQ(tunnelExcludeListWithEntry(full, "192.168.0.0/16"), full);
}

TEST_F(TunnelExcludeSettingsTest, NothingStoredShowsEverythingOn)
{
    const auto page = open(false);
    // With no stored switch the exclusion is on, and so is each preset: a missing value reads as
    // on, not as off.
    EXPECT_TRUE(page->enabled());
    EXPECT_EQ(onPresets(*page), QStringList({"private_10", "private_100_64", "private_172", "private_192",
                                    "link_local_169", "reserved_254", "broadcast_255"}));
    EXPECT_EQ(page->presets().first().toMap().value("label").toString(), "10.0.0.0/8 (LAN)");
    EXPECT_TRUE(page->customs().isEmpty());
}

// A preset shows the range the exclusion applies, and its note in the window's language.
TEST_F(TunnelExcludeSettingsTest, EachPresetShowsTheRangeItAppliesInTheWindowsLanguage)
{
    const auto page = open(false);
    // An English word in a Russian note; an acronym such as NAT reads the same in both languages.
    const QRegularExpression latinWord(QStringLiteral("[a-z]"));
    for (const bool russian : {false, true}) {
        page->setRussian(russian);
        const QVariantList shown = page->presets();
        ASSERT_EQ(shown.size(), AppPreferences::tunnelExcludePresets().size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // Both lists are walked by index, so the page must show the presets in the order of
            // AppPreferences.
            const TunnelExcludePreset &preset = AppPreferences::tunnelExcludePresets().at(i);
            const QString label = shown.at(i).toMap().value("label").toString();
            const std::optional<TunnelRouteCidr> applied = TunnelRouteCidr::tryParse(preset.range);
            ASSERT_TRUE(applied) << preset.range.toStdString();
            // The label has to start with the parsed range in canonical form, not merely with the
            // text that the preset holds.
            EXPECT_TRUE(label.startsWith(applied->canonical())) << label.toStdString();
            if (russian) {
                // Only what follows the range is searched, and only for small Latin letters, so an
                // acronym in capitals passes.
                EXPECT_FALSE(label.mid(applied->canonical().size()).contains(latinWord)) << label.toStdString();
            }
        }
    }
    // Index 5 is reserved_254, the sixth preset. Asking again after each setRussian() shows that
    // labels follow the language of the open page.
    EXPECT_EQ(page->presets().at(5).toMap().value("label").toString(), QString::fromUtf16(u"240.0.0.0/4 (зарезервировано)"));
    page->setRussian(false);
    EXPECT_EQ(page->presets().at(5).toMap().value("label").toString(), "240.0.0.0/4 (reserved)");
}

TEST_F(TunnelExcludeSettingsTest, OwnPrefixesAreStoredCanonicalAndBadTextStays)
{
    const auto page = open(false);
    add(*page, "192.168.1.77/24");
    add(*page, "8.8.8.8");
    EXPECT_EQ(page->customs(), QStringList({"192.168.1.0/24", "8.8.8.8/32"}));
    // The store must hold the canonical forms in the order they were added, not the text that was
    // typed.
    EXPECT_EQ(SettingsStore::instance().getStringList("tunnel_exclude_custom_cidrs_v1"), page->customs());
    EXPECT_TRUE(page->entry().isEmpty());
    EXPECT_TRUE(excludeFile().contains("8.8.8.8/32"));

    // One entry for each kind of refusal: a prefix that is too short, an octet above 255 and text
    // that is no address.
    for (const QString bad : {"10.0.0.0/7", "300.1.1.1/24", "router"}) {
        add(*page, bad);
        EXPECT_EQ(page->entry(), bad) << "kept in the field for correction";
        EXPECT_EQ(page->customs().size(), 2);
    }

    add(*page, "192.168.1.1/24");
    EXPECT_TRUE(page->entry().isEmpty()) << "a listed prefix empties the field";
    EXPECT_EQ(page->customs().size(), 2);

    test::runTask(page->removeCustomTask("8.8.8.8/32"));
    EXPECT_EQ(page->customs(), QStringList({"192.168.1.0/24"}));
    EXPECT_FALSE(excludeFile().contains("8.8.8.8/32")) << "the file follows every change";
}

TEST_F(TunnelExcludeSettingsTest, ASixtyFifthPrefixIsRefused)
{
    QStringList full;
    for (int i = 0; i < 64; ++i)
        full.append(QStringLiteral("10.%1.0.0/16").arg(i));
    // Stored before the page opens, because the page takes its list from the store while loading.
    SettingsStore::instance().setStringList("tunnel_exclude_custom_cidrs_v1", full);
    const auto page = open(false);
    ASSERT_EQ(page->customs().size(), 64);
    add(*page, "192.168.0.0/16");
    EXPECT_EQ(page->customs(), full);
    // The prefix itself was valid, so the field empties as it does for a duplicate; only text that
    // cannot be read stays.
    EXPECT_TRUE(page->entry().isEmpty());
    EXPECT_EQ(SettingsStore::instance().getStringList("tunnel_exclude_custom_cidrs_v1")->size(), 64);
}

TEST_F(TunnelExcludeSettingsTest, SwitchesKeepTheListsAndRewriteTheFile)
{
    const auto page = open(false);
    add(*page, "203.0.113.0/24");
    test::runTask(page->setPresetTask("private_192", false));
    EXPECT_FALSE(onPresets(*page).contains("private_192"));
    EXPECT_FALSE(excludeFile().contains("192.168.0.0/16"));
    EXPECT_TRUE(excludeFile().contains("10.0.0.0/8"));

    // The main switch takes the user's prefixes out of the file but not out of the store, which is
    // why they are back once it is on again.
    test::runTask(page->setEnabledTask(false));
    EXPECT_EQ(SettingsStore::instance().getBool("tunnel_exclude_enabled_v1"), false);
    EXPECT_FALSE(excludeFile().contains("203.0.113.0/24"));

    test::runTask(page->setEnabledTask(true));
    // A second page has only the store to read from, so this checks what was saved and not what
    // the first page remembers.
    const auto reopened = open(false);
    EXPECT_TRUE(reopened->enabled());
    EXPECT_EQ(reopened->customs(), QStringList({"203.0.113.0/24"}));
    EXPECT_FALSE(onPresets(*reopened).contains("private_192"));
    EXPECT_TRUE(excludeFile().contains("203.0.113.0/24"));
}

TEST_F(TunnelExcludeSettingsTest, ReconnectWarningOnlyWhenOpenedConnected)
{
    const auto offline = open(false);
    // Leaves the exclusion stored as off, so the connected page below makes a real change when it
    // turns it on.
    test::runTask(offline->setEnabledTask(false));
    add(*offline, "8.8.8.8");
    EXPECT_EQ(offline->reconnectHints(), 0);

    QObject host;
    // The banners are one object for the whole process and outlive this test, while the host is a
    // local. It is therefore detached again at the end.
    AppUserBanners::instance().attachHost(&host);
    const auto online = open(true);
    test::runTask(online->setEnabledTask(true));
    test::runTask(online->setPresetTask("private_10", false));
    add(*online, "1.1.1.1");
    test::runTask(online->removeCustomTask("1.1.1.1/32"));
    // One warning for each change: the main switch, the preset, the added prefix and the removed
    // one.
    EXPECT_EQ(online->reconnectHints(), 4);
    EXPECT_EQ(AppUserBanners::instance().text(), "Reconnect VPN to apply the mode or app list.");
    EXPECT_EQ(AppUserBanners::instance().kind(), int(AppUserMessageKind::warning));
    AppUserBanners::instance().detachHost(&host);
}
