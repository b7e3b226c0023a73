/*
 * Checks how an update manifest goes from JSON to platform entries and how an entry is then
 * judged. Numbers are read leniently and text members strictly; validity, the newer-than rule, the
 * download address and the installer's file name are worked out from the parsed entry. The tables
 * for validity and addresses lay overrides over one good entry, so a row's result comes from the
 * members it names. The package version test sends the same pairs through the app's comparison and
 * the package-side one, which have to agree.
 */
#include "domain/app_update_manifest.h"

#include "base/update_order.h"
#include "core/errors.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

using namespace mirvo;

namespace {

// Has the full SHA-256 length of 64 hex digits. The length matters: in the installer test "abc" in
// its place turns the in-app download off.
const QString kSha = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// A valid entry with the given members laid over it. update() replaces top-level members whole,
// and a null override stays in the entry as a null member instead of removing it, so rows with
// nullptr test null and not absence.
Json entryJson(Json overrides = Json::object())
{
    Json entry = {{"version", "2.4.1"}, {"build", 317}, {"updateUrl", "https://mirvo.example/update"},
        {"sha256", toStdString(kSha)}};
    entry.update(overrides);
    return entry;
}

} // namespace

// A refused value gives none, not 0, at the level of asInt; turning none into a number is left to
// the reader of the whole manifest.
TEST(AppUpdateManifest, NumbersReadLeniently)
{
    struct Case {
        Json value;
        std::optional<int> read;
    };
    // A fractional JSON number is cut towards zero, so 1.9 gives 1 and -1.9 gives -1, but
    // fractional text is refused. Text may be decimal or hex: "0x1F" is 1 * 16 + 15 = 31. Trimming
    // works at the ends only, which is why the same no-break space passes before 12 and fails
    // inside "1 2".
    const Case cases[] = {
        {" 2 ", 2},
        {1.9, 1},
        {-1.9, -1},
        {"1.5", std::nullopt},
        {"0x1F", 31},
        {"-7", -7},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({1}), std::nullopt},
        {qint64(3'000'000'000), std::nullopt}, // beyond int: none, not a wrapped number
        {"99999999999", std::nullopt},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", std::nullopt},
        {"\u00a0 12\u3000", 12}, // Unicode spaces are trimmed too
        {"1\u00a02", std::nullopt},
        {1e20, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppUpdateManifest::asInt(c.value), c.read) << c.value.dump();

    // Here none becomes 0: the refused "1.5" and the absent member both give schema version 0 and
    // can't be told apart afterwards.
    EXPECT_EQ(AppUpdateManifest::fromJson({{"schemaVersion", " 2 "}}).schemaVersion, 2);
    EXPECT_EQ(AppUpdateManifest::fromJson({{"schemaVersion", 1.9}}).schemaVersion, 1);
    EXPECT_EQ(AppUpdateManifest::fromJson({{"schemaVersion", "1.5"}}).schemaVersion, 0);
    EXPECT_EQ(AppUpdateManifest::fromJson(Json::object()).schemaVersion, 0);
}

TEST(AppUpdateManifest, EntriesAndLocalizedTexts)
{
    // The android build differs from the 317 that linux keeps, so an entry read from the wrong
    // platform's object fails the build check below.
    const AppUpdateManifest manifest = AppUpdateManifest::fromJson({
        {"schemaVersion", 1},
        {"android", entryJson({{"build", 999}})},
        {"linux", entryJson({{"version", " 2.4.1 "}, {"notes", "Fixes"}, {"title", {{"ru", "Новое"}}}, {"signature", " c2ln "}})},
        {"windows", "not an object"},
    });
    // A platform member that is no object leaves that platform without an entry. It doesn't throw,
    // and the other platforms are still read.
    EXPECT_FALSE(manifest.windows);
    // ASSERT and not EXPECT, because both optionals are dereferenced below and that is undefined
    // behaviour on an empty one.
    ASSERT_TRUE(manifest.linux);
    ASSERT_TRUE(manifest.android);
    const AppUpdatePlatformEntry &entry = *manifest.linux;
    EXPECT_EQ(entry.version, QStringLiteral("2.4.1"));
    EXPECT_EQ(entry.build, 317);
    EXPECT_EQ(entry.signature, QStringLiteral("c2ln"));
    EXPECT_EQ(manifest.android->signature, QString()); // an older manifest has none
    // The notes came as a plain string instead of an object by language, and that one string
    // answers for both locales.
    EXPECT_EQ(entry.notes.forLocale(QStringLiteral("ru")), QStringLiteral("Fixes"));
    EXPECT_EQ(entry.notes.forLocale(QStringLiteral("en")), QStringLiteral("Fixes"));
    EXPECT_EQ(entry.title.forLocale(QStringLiteral("en")), QStringLiteral("Новое")); // only ru given
    const LocalizedUpdateText both {.ru = QStringLiteral("Да"), .en = QStringLiteral("Yes")};
    EXPECT_EQ(both.forLocale(QStringLiteral("ru")), QStringLiteral("Да"));
    // The locale is matched by case: "RU" is not "ru", so it gets the English text.
    EXPECT_EQ(both.forLocale(QStringLiteral("RU")), QStringLiteral("Yes"));
    // A value that is neither a string nor an object gives the empty pair without an exception.
    // The throw for a title below comes from a wrong type inside the object.
    EXPECT_EQ(LocalizedUpdateText::fromJson(42), LocalizedUpdateText {});

    // A text member of the wrong type rejects the manifest; wrong types of the rest read as empty.
    EXPECT_THROW(AppUpdatePlatformEntry::fromJson(entryJson({{"version", 2}})), TypeError);
    EXPECT_THROW(AppUpdatePlatformEntry::fromJson(entryJson({{"title", {{"en", 5}}}})), TypeError);
    EXPECT_THROW(AppUpdatePlatformEntry::fromJson(entryJson({{"signature", 5}})), TypeError);
    EXPECT_EQ(AppUpdatePlatformEntry::fromJson(entryJson({{"build", "x"}})).build, 0);
    // Null is not a wrong type for text: it reads as an empty string, while the number 2 above
    // throws. Such an entry is then stopped by isValid, which refuses an empty version.
    EXPECT_EQ(AppUpdatePlatformEntry::fromJson(entryJson({{"version", nullptr}})).version, QString());
}

TEST(AppUpdateManifest, ValidityAndNewer)
{
    struct Case {
        Json overrides;
        bool valid;
    };
    const Case cases[] = {
        {Json::object(), true},
        {{{"build", 0}}, false},
        {{{"version", ""}}, false},
        // Versions the privileged step would refuse are not offered.
        {{{"version", "v1.0.5"}}, false},
        {{{"version", "1.0 .5"}}, false},
        {{{"version", "1.0.5 beta"}}, false},
        {{{"version", "1:1.0.5"}}, false},
        {{{"version", "1.0.5+1"}}, false},
        {{{"version", "1.0.5-"}}, false},
        {{{"version", "1.0.5-rc1"}}, true},
        {{{"version", " 2.4.1 "}}, true}, // trimmed when read
        {{{"updateUrl", "http://mirvo.example/update"}}, false},
        {{{"updateUrl", "HTTPS://mirvo.example/update"}}, false},
        {{{"updateUrl", nullptr}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppUpdatePlatformEntry::fromJson(entryJson(c.overrides)).isValid(), c.valid) << c.overrides.dump();

    struct Newer {
        int build;
        const char *version;
        bool newer;
    };
    // Installed: build 120, version 3.0.0.
    const Newer newer[] = {
        {121, "2.9.0", true},
        {119, "9.0.0", false},
        {120, "3.0.1", true},
        {120, "3.0", false},
        {120, "3.0.0.9", false},
        {120, "3.1-beta", false}, // a suffixed part counts as 0
        {120, "3.0.10", true},
    };
    for (const Newer &c : newer) {
        // Only version and build are set, and the comparison needs no more. An entry can therefore
        // be newer without being valid; the two answers are independent.
        const AppUpdatePlatformEntry entry {.version = QString::fromUtf8(c.version), .build = c.build};
        EXPECT_EQ(entry.isNewerThan(120, QStringLiteral("3.0.0")), c.newer) << c.build << " " << c.version;
    }
}

// The privileged step reads the installed package's version (VERSION+BUILD) and orders it against
// the update by the rule the app offers it by: the same answer for the same pair.
TEST(AppUpdateManifest, InstalledPackageVersionsOrderAsTheAppsRule)
{
    struct Case {
        const char *installed; // the package database's version
        std::optional<PackageRelease> read;
    };
    // The build after the "+" loses its leading zeros, so 00103 reads as 103, while 100000 is
    // already longer than the padding. Zero, hex and any trailing text are refused. 1234567890
    // would fit an int and is still refused, so the limit on a build is tighter than the type's.
    const Case cases[] = {
        {"1.0.0+00103", PackageRelease {.version = "1.0.0", .build = 103}},
        {"2.4.1+317", PackageRelease {.version = "2.4.1", .build = 317}},
        {"0.1.0+100000", PackageRelease {.version = "0.1.0", .build = 100000}},
        {"1.0.0-1+00103", PackageRelease {.version = "1.0.0-1", .build = 103}},
        {"1.0.0", std::nullopt},
        {"+00103", std::nullopt},
        {"1.0.0+00000", std::nullopt},
        {"1.0.0+00103-1", std::nullopt},
        {"1.0.0+0x10", std::nullopt},
        {"1.0.0+1234567890", std::nullopt},
        // An epoch or a second "+": the version and build would be misread (0.0.0, build 1).
        {"1:1.0.0+00105", std::nullopt},
        {"1.0.0+00103+1", std::nullopt},
        {"v1.0.5+00104", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<PackageRelease> read = packageReleaseOf(c.installed);
        // Must stop the test on a mismatch: below, both optionals are dereferenced after only the
        // read one was checked.
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.installed;
        if (!read)
            continue;
        EXPECT_EQ(read->version, c.read->version);
        EXPECT_EQ(read->build, c.read->build);
        // Round trip: what packageVersionOf writes, packageReleaseOf has to accept and read back
        // to the same build, whatever padding the writer adds.
        EXPECT_EQ(packageReleaseOf(packageVersionOf(read->version, read->build))->build, read->build);
    }

    struct Entry {
        const char *version;
        int build;
        bool newer; // than the installed 1.0.0+00103
    };
    const Entry entries[] = {
        {"0.9.0", 104, true}, {"1.0.1", 103, true}, {"1.0.0", 103, false}, {"2.0.0", 102, false}, {"1.0", 103, false},
        {"1.0.0.1", 103, false},
    };
    const PackageRelease installed = *packageReleaseOf("1.0.0+00103");
    for (const Entry &e : entries) {
        const AppUpdatePlatformEntry entry {.version = QString::fromLatin1(e.version), .build = e.build};
        EXPECT_EQ(entry.isNewerThan(installed.build, QString::fromStdString(installed.version)), e.newer) << e.version;
        // The candidate pair goes first and the installed pair second. Swapped, the row with build
        // 104 against 103 would turn false.
        EXPECT_EQ(isNewerRelease(e.build, e.version, installed.build, installed.version), e.newer) << e.version;
    }
}

TEST(AppUpdateManifest, InstallerAddressAndFileName)
{
    struct Case {
        Json overrides;
        std::optional<QString> path; // of the address; none: no in-app download
        QString fileName;
    };
    // The build is padded to five digits, 317 to 00317, and a longer one such as 1234567 is kept
    // whole. A downloadUrl that isn't https is passed over for the constructed address, not
    // treated as an error. Build 0 yields no address but still a file name.
    const Case cases[] = {
        {Json::object(), QStringLiteral("/app/download/MirvoVPN_2.4.1+00317_amd64.deb"),
            QStringLiteral("MirvoVPN_2.4.1+00317.deb")},
        {{{"downloadUrl", "http://dl.example/x.deb"}}, QStringLiteral("/app/download/MirvoVPN_2.4.1+00317_amd64.deb"),
            QStringLiteral("MirvoVPN_2.4.1+00317.deb")},
        {{{"downloadUrl", "  https://dl.example/x.deb"}}, QStringLiteral("/x.deb"), QStringLiteral("MirvoVPN_2.4.1+00317.deb")},
        {{{"build", 1234567}}, QStringLiteral("/app/download/MirvoVPN_2.4.1+1234567_amd64.deb"),
            QStringLiteral("MirvoVPN_2.4.1+1234567.deb")},
        {{{"build", 0}}, std::nullopt, QStringLiteral("MirvoVPN_2.4.1+00000.deb")},
        // Without a checksum nothing can tell the real installer: the page only.
        {{{"sha256", nullptr}, {"downloadUrl", "https://dl.example/x.deb"}}, std::nullopt,
            QStringLiteral("MirvoVPN_2.4.1+00317.deb")},
        {{{"sha256", "abc"}}, std::nullopt, QStringLiteral("MirvoVPN_2.4.1+00317.deb")},
        // A version that would leave the folder or the path segment stays one name.
        {{{"version", "../../x/y?z#w"}}, QStringLiteral("/app/download/MirvoVPN_../../x/y?z#w+00317_amd64.deb"),
            QStringLiteral("MirvoVPN_.._.._x_y_z_w+00317.deb")},
    };
    for (const Case &c : cases) {
        const AppUpdatePlatformEntry entry = AppUpdatePlatformEntry::fromJson(entryJson(c.overrides));
        const std::optional<QString> address = entry.downloadUrlForPlatform();
        EXPECT_EQ(entry.hasInAppDownloadFor(), c.path.has_value()) << c.overrides.dump();
        if (address && c.path) {
            const QUrl url(*address);
            EXPECT_EQ(url.scheme(), QStringLiteral("https"));
            // QUrl::path() returns the decoded path, so "?" and "#" from the version appear here
            // only if they were percent-encoded in the address. Unencoded they would start a query
            // or a fragment, which the next two checks refuse.
            EXPECT_EQ(url.path(), *c.path) << address->toStdString();
            EXPECT_FALSE(url.hasQuery());
            EXPECT_FALSE(url.hasFragment());
        }
        EXPECT_EQ(entry.installerFileName(), c.fileName);
    }
    // Without a version there is no address, even for a good build.
    EXPECT_EQ(AppUpdatePlatformEntry::constructDownloadUrl(317, QString()), std::nullopt);
    EXPECT_TRUE(appUpdateDownloadOrigin().startsWith(QStringLiteral("https://")));
}
