/*
 * Checks the identity headers and their parts, then how the update manifest address and the app
 * secret are found in JSON assets. ClientIdentity is driven by static calls: initializeFrom
 * supplies package and device facts, other calls set the locale, install id and developer
 * User-Agent, and the free header functions read that state back. MobileAppSecrets reads asset
 * files and one environment variable, so its tests run on a temporary asset root. This state
 * belongs to the whole process, so both fixtures reset it before and after a test.
 */
#include "core/client_identity.h"

#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

using test::runTask;

class ClientIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { ClientIdentity::resetForTests(); }
    void TearDown() override { ClientIdentity::resetForTests(); }

    static DeviceFacts facts(const QString &computerName)
    {
        DeviceFacts f;
        f.computerName = computerName;
        f.osName = QStringLiteral("Linux");
        f.osMajor = 6;
        f.osMinor = 1;
        f.osBuild = 42;
        return f;
    }
};

// The whole list is compared, so a header moved, added or renamed fails here; the other tests rely
// on these positions when they use at(4) or at(8).
TEST_F(ClientIdentityTest, NineHeadersInTheirFixedOrder)
{
    // Control characters in the name each turn into one space: the carriage return and the NUL
    // make the two before "pc". QStringLiteral takes its length from the array, so the text goes
    // on past the embedded NUL.
    ClientIdentity::initializeFrom(
        PackageInfo {QStringLiteral("4.1.0"), QStringLiteral("0412")}, facts(QStringLiteral("desk\ntop\r\0pc")));
    ClientIdentity::overrideLocaleTag(QStringLiteral("ru-RU"));
    ClientIdentity::setInstallIdSource([] { return QStringLiteral("0f6c1a7e-1111-4222-8333-444455556666"); });

    const IdentityHeaders expected = {
        {QStringLiteral("User-Agent"), QStringLiteral("Mirvo/4.1.0/Linux/412")},
        {QStringLiteral("X-App-Version"), QStringLiteral("4.1.0")},
        {QStringLiteral("X-Device-Locale"), QStringLiteral("RU")},
        {QStringLiteral("X-Device-Os"), QStringLiteral("Linux")},
        {QStringLiteral("X-Device-Model"), QStringLiteral("desk top  pc")},
        {QStringLiteral("X-Ver-Os"), QStringLiteral("6.1.42")},
        {QStringLiteral("Accept-Language"), QStringLiteral("ru-RU,en,*")},
        {QStringLiteral("Accept-Encoding"), QStringLiteral("identity")},
        {QStringLiteral("X-Hwid"), QStringLiteral("0f6c1a7e-1111-4222-8333-444455556666")},
    };
    EXPECT_EQ(clientIdentityHeaders(), expected);
    EXPECT_EQ(subscriptionDownloadHeaders(), expected);
    EXPECT_EQ(subscriptionDownloadHeadersHappFallback().at(0).second, QStringLiteral("Happ/Mirvo/4.1.0/Linux/412"));
    EXPECT_EQ(
        clientIdentityHeaders({.userAgentOverride = QStringLiteral("Mine/1")}).at(0).second, QStringLiteral("Mine/1"));
}

TEST_F(ClientIdentityTest, DefaultsBeforeAnythingIsKnown)
{
    ClientIdentity::initializeFrom(std::nullopt, std::nullopt);
    const IdentityHeaders headers = clientIdentityHeaders();
    EXPECT_EQ(headers.at(1).second, QStringLiteral("0.0.0"));
    EXPECT_EQ(headers.at(4).second, QStringLiteral("unknown"));
    EXPECT_EQ(headers.at(5).second, QStringLiteral("0"));
    EXPECT_EQ(headers.at(8).second, QStringLiteral("00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(ClientIdentity::buildNumberCompact(), QStringLiteral("0"));
    EXPECT_TRUE(headers.at(0).second.startsWith(QStringLiteral("Mirvo/0.0.0/")));
    EXPECT_TRUE(headers.at(0).second.endsWith(QStringLiteral("/0")));
}

// A blank name gives way to the OS name, and line breaks count as blank. A lone NUL is not
// whitespace, so it misses that fallback and ends as "unknown" although an OS name is given. Long
// names are cut, here from 200 characters to 160.
TEST_F(ClientIdentityTest, DeviceModelIsSanitised)
{
    const struct {
        QString computerName;
        QString model;
    } cases[] = {
        {QStringLiteral("two\nwords"), QStringLiteral("two words")},
        {QString(200, u'a'), QString(160, u'a')},
        {QStringLiteral("  "), QStringLiteral("Linux")},
        {QStringLiteral("\r\n"), QStringLiteral("Linux")},
        {QString(1, QChar(0)), QStringLiteral("unknown")},
    };
    for (const auto &c : cases) {
        ClientIdentity::initializeFrom(std::nullopt, facts(c.computerName));
        EXPECT_EQ(ClientIdentity::deviceModel(), c.model) << c.computerName.toStdString();
    }
}

// A build that reads as a number comes back in decimal: "0041" gives 41, not the octal 33, and
// "0x1A" gives 26. Other text only loses leading zeros, so "007a" becomes "7a"; blank text and
// "000" both end as "0".
TEST_F(ClientIdentityTest, CompactBuildNumber)
{
    const struct {
        QString build;
        QString compact;
    } cases[] = {
        {QStringLiteral("0041"), QStringLiteral("41")},
        {QStringLiteral(""), QStringLiteral("0")},
        {QStringLiteral("   "), QStringLiteral("0")},
        {QStringLiteral("1.0"), QStringLiteral("1.0")},
        {QStringLiteral("007a"), QStringLiteral("7a")},
        {QStringLiteral("01.2"), QStringLiteral("1.2")},
        {QStringLiteral("0x1A"), QStringLiteral("26")},
        {QStringLiteral("000"), QStringLiteral("0")},
    };
    for (const auto &c : cases) {
        ClientIdentity::initializeFrom(PackageInfo {QStringLiteral("1.0.0"), c.build}, std::nullopt);
        EXPECT_EQ(ClientIdentity::buildNumberCompact(), c.compact) << c.build.toStdString();
    }
}

// The device locale is the region, or the language when the tag has none: "zh-Hant-TW" gives TW,
// "en" gives EN. Accept-Language keeps the whole tag, with underscores made hyphens, the encoding
// suffix dropped and retired codes replaced (iw by he, BU by MM). An empty tag adds nothing.
TEST_F(ClientIdentityTest, LocaleForms)
{
    const struct {
        QString tag;
        QString deviceLocale;
        QString acceptLanguage;
    } cases[] = {
        {QStringLiteral("en"), QStringLiteral("EN"), QStringLiteral("en,en,*")},
        {QStringLiteral("ru-RU"), QStringLiteral("RU"), QStringLiteral("ru-RU,en,*")},
        {QStringLiteral("ru_RU.UTF-8"), QStringLiteral("RU"), QStringLiteral("ru-RU,en,*")},
        {QStringLiteral("zh-Hant-TW"), QStringLiteral("TW"), QStringLiteral("zh-Hant-TW,en,*")},
        {QStringLiteral("iw-IL"), QStringLiteral("IL"), QStringLiteral("he-IL,en,*")},
        {QStringLiteral("my-BU"), QStringLiteral("MM"), QStringLiteral("my-MM,en,*")},
        {QStringLiteral(""), QString(), QStringLiteral("en,*")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ClientIdentity::deviceLocaleHeaderFor(c.tag), c.deviceLocale) << c.tag.toStdString();
        EXPECT_EQ(ClientIdentity::acceptLanguageFor(c.tag), c.acceptLanguage) << c.tag.toStdString();
    }
}

// The override is cleaned before use: outer whitespace goes, an inner line break becomes a space,
// and 600 characters are cut to 512. A line break left inside would end the header early on the
// wire.
TEST_F(ClientIdentityTest, DeveloperUserAgentOverride)
{
    ClientIdentity::initializeFrom(
        PackageInfo {QStringLiteral("4.1.0"), QStringLiteral("412")}, facts(QStringLiteral("pc")));
    const QString standard = QStringLiteral("Mirvo/4.1.0/Linux/412");

    ClientIdentity::applyDevUserAgentOverride(QStringLiteral("Tester/2\r\n"));
    EXPECT_TRUE(ClientIdentity::hasDevUserAgentOverride());
    EXPECT_EQ(ClientIdentity::userAgent(), QStringLiteral("Tester/2"));
    // userAgentMirvo ignores the override, while userAgent and the header list follow it.
    EXPECT_EQ(ClientIdentity::userAgentMirvo(), standard);
    EXPECT_EQ(clientIdentityHeaders().at(0).second, QStringLiteral("Tester/2"));

    ClientIdentity::applyDevUserAgentOverride(QStringLiteral("a\nb"));
    EXPECT_EQ(ClientIdentity::userAgent(), QStringLiteral("a b"));
    ClientIdentity::applyDevUserAgentOverride(QString(600, u'x'));
    EXPECT_EQ(ClientIdentity::userAgent().size(), 512);

    // Blank text clears the override instead of setting an empty one. The "x" set afterwards gives
    // nullopt something to clear.
    ClientIdentity::applyDevUserAgentOverride(QStringLiteral("   "));
    EXPECT_FALSE(ClientIdentity::hasDevUserAgentOverride());
    EXPECT_EQ(ClientIdentity::userAgent(), standard);
    ClientIdentity::applyDevUserAgentOverride(QStringLiteral("x"));
    ClientIdentity::applyDevUserAgentOverride(std::nullopt);
    EXPECT_EQ(ClientIdentity::userAgent(), standard);
}

// The build is shown as given, not trimmed: " 7" keeps its space inside the brackets. An empty
// build drops the brackets too.
TEST(AppBuildVariant, DisplayVersion)
{
    EXPECT_EQ(AppBuildVariant::displayAppVersion(QStringLiteral("4.1.0"), QStringLiteral("412")),
        QStringLiteral("4.1.0 (412)"));
    EXPECT_EQ(AppBuildVariant::displayAppVersion(QStringLiteral("4.1.0"), QString()), QStringLiteral("4.1.0"));
    EXPECT_EQ(AppBuildVariant::displayAppVersion(QStringLiteral("4.1.0"), QStringLiteral(" 7")),
        QStringLiteral("4.1.0 ( 7)"));
}

class MobileAppSecretsTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        // The base class goes first, since the paths below lie in its directory. The variable is
        // removed as well, because a value from the developer's shell would win over both asset
        // files.
        test::TempDirFixture::SetUp();
        QDir().mkpath(path(QStringLiteral("assets/config")));
        AppAssets::overrideRoot(path(QString()));
        MobileAppSecrets::resetForTests();
        qunsetenv(MobileAppSecrets::secretEnvironmentVariable);
    }
    void TearDown() override
    {
        AppAssets::resetOverride();
        MobileAppSecrets::resetForTests();
        qunsetenv(MobileAppSecrets::secretEnvironmentVariable);
        test::TempDirFixture::TearDown();
    }
    // The asset name is relative to the overridden root. Truncate replaces what an earlier call
    // wrote, and QFile closes on leaving scope, so a lookup right after sees the full text.
    // ASSERT_TRUE leaves only this helper: after a failed open the calling test runs on.
    void writeAsset(const char *asset, const QByteArray &text)
    {
        QFile file(path(QString::fromLatin1(asset)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
};

// A blank address in the local asset counts as none, so the defaults asset is tried next; its
// address is trimmed, the JSON-escaped line feed included.
TEST_F(MobileAppSecretsTest, ManifestUrlFromTheFirstAssetThatGivesOneAndLookedUpOnce)
{
    writeAsset(MobileAppSecrets::localAsset, R"({"updateManifestUrl":"   "})");
    writeAsset(
        MobileAppSecrets::defaultsAsset, R"({"updateManifestUrl":"  https://updates.example/manifest.json \n"})");
    EXPECT_EQ(
        runTask(MobileAppSecrets::resolveUpdateManifestUrl()), QStringLiteral("https://updates.example/manifest.json"));

    // Every later call gets the address it first found, not only the next one.
    writeAsset(MobileAppSecrets::localAsset, R"({"updateManifestUrl":"https://other.example/m.json"})");
    for (int call = 2; call <= 3; ++call)
        EXPECT_EQ(runTask(MobileAppSecrets::resolveUpdateManifestUrl()),
            QStringLiteral("https://updates.example/manifest.json"))
            << "call " << call;

    // Without this reset the remembered address would be returned again. Broken JSON and a value
    // that is not a string both count as no address, without an error.
    MobileAppSecrets::resetForTests();
    writeAsset(MobileAppSecrets::localAsset, "not json");
    writeAsset(MobileAppSecrets::defaultsAsset, R"({"updateManifestUrl":42})");
    EXPECT_EQ(runTask(MobileAppSecrets::resolveUpdateManifestUrl()), QString());
}

// Unlike the manifest address, the secret is looked up anew on each call: the answers change here
// with no reset in between. Each source has its own letter, so the result tells which one won.
TEST_F(MobileAppSecretsTest, SecretFromEnvironmentOverLocalOverDefaults)
{
    const QString a(64, u'a');
    const QString b(64, u'b');
    EXPECT_EQ(runTask(MobileAppSecrets::resolveMobileAppSecret()), QString()) << "nothing configured";

    writeAsset(MobileAppSecrets::defaultsAsset, QStringLiteral(R"({"appSecret":"%1"})").arg(a).toUtf8());
    EXPECT_EQ(runTask(MobileAppSecrets::resolveMobileAppSecret()), a);
    writeAsset(MobileAppSecrets::localAsset, QStringLiteral(R"({"appSecret":" %1 "})").arg(b).toUtf8());
    EXPECT_EQ(runTask(MobileAppSecrets::resolveMobileAppSecret()), b);
    qputenv(MobileAppSecrets::secretEnvironmentVariable, QByteArray(64, 'c'));
    EXPECT_EQ(runTask(MobileAppSecrets::resolveMobileAppSecret()), QString(64, u'c'));

    // A value of another form switches the code sign-in off rather than sending it.
    qputenv(MobileAppSecrets::secretEnvironmentVariable, "short");
    // The local asset still holds a usable value, yet the result is empty: a malformed environment
    // value does not fall through to the files.
    EXPECT_EQ(runTask(MobileAppSecrets::resolveMobileAppSecret()), QString());
}

} // namespace
} // namespace mirvo
