// The earlier screens' Profile, Support and Developer tabs: the account view's facts from the
// profile and the account's own subscription, the bar's destinations and the Developer tab's two
// panel calls against a loopback panel.
#include "features/shell/developer_tab_state.h"
#include "features/shell/legacy_shell_state.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/profile_tab.h"
#include "features/shell/text_field_controller.h"
#include "features/support/support_tab.h"
#include "core/app_assets.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "shell/legacy_screens_fixture.h"
#include "shell/ui41_fixture.h"
#include "support/qml_page_view.h"
#include "support/quick_items.h"
#include "support/run_task.h"
#include "support/screen_shots.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

namespace mirvo::test {
namespace {

// The trailing Z in the literals makes Qt parse them as UTC, so the instant is the same in
// whatever time zone the tests run. A malformed string would give an invalid QDateTime without any
// failure here.
QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Builds inputs in which the panel asks for the expiry warning. The expiry is counted from the
// caller's now, so results do not depend on the real clock, and a negative expiresInSecs gives a
// subscription that has already ended. No profile is set, so the date can come from the traffic
// meta alone.
ProfileTabInputs warned(const QDateTime &now, qint64 expiresInSecs)
{
    ProfileTabInputs in;
    in.traffic = SubscriptionTrafficMeta {.expireUnix = now.toSecsSinceEpoch() + expiresInSecs};
    in.headers = {{QStringLiteral("notification-subs-expire"), QStringLiteral("true")},
        {QStringLiteral("sub-expire-button-link"), QStringLiteral("https://x.example/renew")},
        {QStringLiteral("sub-info-button-text"), QStringLiteral("base64:0J/RgNC+0LTQu9C40YLRjA==")}};
    return in;
}

TEST(ProfileTab, ValidityWarningAndRenewalInBothLanguages)
{
    const QDateTime now = at("2026-03-01T12:00:00Z");
    // Two days and five hours: the spare hours are dropped and whole days are shown, hence "2
    // days" in both the remark and the warning.
    const ProfileTabInputs in = warned(now, 2 * 86400 + 5 * 3600);
    const ProfileTabContent en = buildProfileTabContent(in, AppL10nEn(), now);
    // The date is shown in local time, so the expected text takes the same conversion. A fixed
    // literal could be a day off in some time zones.
    EXPECT_EQ(en.validUntil, QDateTime::fromSecsSinceEpoch(in.traffic->expireUnix.value()).toLocalTime().toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(en.validRemark, QStringLiteral("2 days left"));
    EXPECT_TRUE(en.warn);
    EXPECT_EQ(en.warning, QStringLiteral("Your subscription expires in 2 days"));
    // The caption comes from the subscription's header, so it stays Russian even under the English
    // strings.
    EXPECT_EQ(en.renewLabel, QStringLiteral("Продлить"));
    const ProfileTabContent ru = buildProfileTabContent(in, AppL10nRu(), now);
    EXPECT_EQ(ru.validRemark, QStringLiteral("ещё 2 дн."));
    // The warning needs the Russian plural form for 2 ("2 дня"), while the remark above uses an
    // abbreviation that does not change with the number.
    EXPECT_EQ(ru.warning, QStringLiteral("Ваша подписка истекает через 2 дня"));

    struct Case {
        qint64 expiresInSecs;
        QString remark;
        QString warning;
    };
    // These rows fix where the warning starts and how days are cut. Three days and one hour counts
    // as 3 and warns; exactly four days does not. Twenty hours is 0 whole days, so the remark
    // already reads "expired" while the warning still gives the number. A date in the past gets a
    // sentence without a number.
    const Case cases[] = {
        {3 * 86400 + 3600, "3 days left", "Your subscription expires in 3 days"},
        {4 * 86400, "4 days left", ""},
        {20 * 3600, "expired", "Your subscription expires in 0 days"},
        {-2 * 86400, "expired", "Your subscription expires soon"},
    };
    for (const Case &c : cases) {
        const ProfileTabContent content = buildProfileTabContent(warned(now, c.expiresInSecs), AppL10nEn(), now);
        EXPECT_EQ(content.validRemark, c.remark) << c.expiresInSecs;
        EXPECT_EQ(content.warning, c.warning) << c.expiresInSecs;
        // The flag and the text must agree: the four-day row has an empty warning, so warn has to
        // be false there.
        EXPECT_EQ(content.warn, !c.warning.isEmpty());
    }

    // The link comes from the subscription's server: only a web address gets the button, and an
    // empty caption reads "Learn more".
    ProfileTabInputs other = in;
    // Each pass overwrites the link in a copy of the inputs and leaves the caption in place, so an
    // empty label can be due to the link alone. The last value covers a header that is present but
    // empty.
    for (const char *link : {"file:///etc/passwd", "javascript:alert(1)", "mirvo://renew", ""}) {
        other.headers[QStringLiteral("sub-expire-button-link")] = QString::fromLatin1(link);
        EXPECT_EQ(buildProfileTabContent(other, AppL10nEn(), now).renewLabel, QString()) << link;
    }
    other.headers[QStringLiteral("sub-expire-button-link")] = QStringLiteral("http://x.example/renew");
    other.headers.remove(QStringLiteral("sub-info-button-text"));
    EXPECT_EQ(buildProfileTabContent(other, AppL10nEn(), now).renewLabel, QStringLiteral("Learn more"));
    // The expiry is still two days away and the link is still valid, so the missing header is the
    // one thing that can turn the warning off.
    other.headers.remove(QStringLiteral("notification-subs-expire"));
    EXPECT_FALSE(buildProfileTabContent(other, AppL10nEn(), now).warn) << "no warning unless the panel asks";
}

TEST(ProfileTab, ProfileFactsAndTraffic)
{
    const QDateTime now = at("2026-03-01T12:00:00Z");
    ProfileTabInputs in;
    // The total carries a fraction on purpose: 10737418240.7 must be cut to exactly 10 GiB. The
    // traffic meta below has no total and no expiry, so both have to come from the profile.
    in.profile = Json::parse(R"({"email":"a@b.example","username":"ann","subscription":{"tariff":"Pro",
        "expiresAt":"2026-04-02T10:00:00Z","totalBytes":10737418240.7}})");
    // Upload and download are added: 3 GiB + 0.5 GiB = 3.5 GiB used.
    in.traffic = SubscriptionTrafficMeta {.uploadBytes = 3LL << 30, .downloadBytes = 1LL << 29};
    ProfileTabContent c = buildProfileTabContent(in, AppL10nEn(), now);
    EXPECT_EQ(c.email, QStringLiteral("a@b.example"));
    EXPECT_EQ(c.name, QStringLiteral("ann"));
    EXPECT_EQ(c.plan, QStringLiteral("Pro"));
    EXPECT_EQ(c.validUntil, at("2026-04-02T10:00:00Z").toLocalTime().toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(c.validRemark, QString()) << "the profile's own date has no remark";
    EXPECT_EQ(c.trafficText, QStringLiteral("3.5 GB / 10.0 GB"));
    // 3.5 / 10 = 0.35. The comparison allows a few units in the last place, so a total that kept
    // its .7 would fail here.
    EXPECT_DOUBLE_EQ(c.trafficFraction, 0.35);
    // The unit is translated, but the decimal point stays a point in Russian too.
    EXPECT_EQ(buildProfileTabContent(in, AppL10nRu(), now).trafficText, QStringLiteral("3.5 ГБ / 10.0 ГБ"));

    // A "subscription" that is not an object: the profile is read at its top level; a date that
    // does not parse shows "—"; nothing used and no total shows no traffic.
    in.profile = Json::parse(R"({"login":"l@b.example","name":7,"subscription":"x","plan":"Basic","expires_at":"soon"})");
    // Without this reset the 3.5 GiB from the first half would still be shown as used traffic.
    in.traffic.reset();
    c = buildProfileTabContent(in, AppL10nEn(), now);
    EXPECT_EQ(c.email, QStringLiteral("l@b.example"));
    EXPECT_EQ(c.name, QString()) << "a number is no name";
    EXPECT_EQ(c.plan, QStringLiteral("Basic"));
    EXPECT_EQ(c.validUntil, QStringLiteral("—"));
    EXPECT_EQ(c.trafficText, QString());
    // -1 stands for "no fraction", which keeps it apart from 0, a known total with nothing used.
    EXPECT_EQ(c.trafficFraction, -1);

    // The byte rule's edges: KB below 1 MiB, MB from it, GB with a decimal from 1 GiB; used
    // above the total keeps the bar full.
    in.traffic = SubscriptionTrafficMeta {.downloadBytes = 1048575};
    // One byte below 1 MiB is 1023.999 KiB. It rounds up to 1024 but keeps the KB unit, because
    // the unit is chosen from the byte count before rounding. With no total in either source, the
    // text is the used part alone.
    EXPECT_EQ(buildProfileTabContent(in, AppL10nEn(), now).trafficText, QStringLiteral("1024 KB"));
    in.traffic = SubscriptionTrafficMeta {.downloadBytes = 1048576, .totalBytes = 1LL << 30};
    c = buildProfileTabContent(in, AppL10nEn(), now);
    EXPECT_EQ(c.trafficText, QStringLiteral("1 MB / 1.0 GB"));
    in.traffic = SubscriptionTrafficMeta {.downloadBytes = 2LL << 30, .totalBytes = 1LL << 30};
    // 2 GiB of 1 GiB would be 2.0; the fraction is capped at 1.0.
    EXPECT_EQ(buildProfileTabContent(in, AppL10nEn(), now).trafficFraction, 1.0);
}

// Adds a signed-in state to the shared fixture, whose shell and loopback panel the tests below
// drive directly.
class LegacyTabsTest : public LegacyScreensTest {
protected:

    // Writes the token in both places that need it: the account state, which decides whether the
    // tabs count as signed in, and the API client, which sends it as the bearer token. The fields
    // are set directly, so the empty setState follows to announce the change.
    void signIn()
    {
        shell->account._jwt = QStringLiteral("A");
        shell->_api->setSession(QStringLiteral("A"), QStringLiteral("R"));
        shell->setState([] {});
    }
};

TEST_F(LegacyTabsTest, DeveloperTabCallsThePanel)
{
    // The tab state gets no shell passed in, yet the text set in its fields is what the shell's
    // calls below send, and their results are read back through it.
    DeveloperTabState dev;
    panel.setAnswer(QStringLiteral("/api/v1/tariffs"), HttpAnswer::json(R"([{"id":"t1","name":"Month"}])"));
    panel.setAnswer(QStringLiteral("/api/client/payments/platega"), HttpAnswer::json(R"({"url":"https://p"})"));

    // The partner list needs no sign-in: the key goes as "X-Api-Key", no bearer token.
    dev.apiKey()->setText(QStringLiteral(" k1 "));
    runTask(shell->_loadTariffs());
    const QList<ReceivedRequest> sent = panel.requests();
    // This has to stop the test: last() on an empty list is undefined. The list is a named copy
    // because the reference below points into it.
    ASSERT_FALSE(sent.isEmpty());
    const ReceivedRequest &list = sent.last();
    EXPECT_EQ(list.method, "GET");
    EXPECT_EQ(list.path, QStringLiteral("/api/v1/tariffs"));
    EXPECT_EQ(list.header("X-Api-Key"), "k1");
    EXPECT_EQ(list.header("Authorization"), "");
    EXPECT_EQ(dev.tariffCount(), 1);
    EXPECT_FALSE(dev.busy());

    // A blank tariff id, or nobody signed in, sends nothing.
    const qsizetype before = panel.requests().size();
    // First a good id with nobody signed in, then a signed-in account with a blank id, so each
    // condition is tested by itself.
    dev.tariffId()->setText(QStringLiteral("t9"));
    runTask(shell->_createPayment());
    signIn();
    dev.tariffId()->setText(QStringLiteral("   "));
    runTask(shell->_createPayment());
    for (qsizetype i = before; i < panel.requests().size(); ++i)
        EXPECT_FALSE(panel.requests()[i].path.endsWith(u"/platega")) << "nothing sent";

    dev.tariffId()->setText(QStringLiteral("t9"));
    runTask(shell->_createPayment());
    // The loop keeps the last match. If no payment was sent, pay stays as constructed and the
    // method check fails.
    ReceivedRequest pay;
    for (const ReceivedRequest &r : panel.requests())
        if (r.path.endsWith(u"/platega"))
            pay = r;
    EXPECT_EQ(pay.method, "POST");
    EXPECT_EQ(pay.path, QStringLiteral("/api/client/payments/platega"));
    // Both sides are parsed first, so spacing in the body does not matter.
    EXPECT_EQ(Json::parse(pay.body.toStdString()), Json::parse(R"({"tariffId":"t9","currency":"RUB"})"));
    EXPECT_EQ(pay.header("Authorization"), "Bearer A");
    EXPECT_EQ(dev.status(), QStringLiteral("Payment: https://p"));

    // A refusal reports on the status line.
    panel.setAnswer(QStringLiteral("/api/v1/tariffs"), HttpAnswer::json(R"({"message":"no"})", 403));
    runTask(shell->_loadTariffs());
    EXPECT_TRUE(dev.status().startsWith(QStringLiteral("Status: "))) << dev.status().toStdString();
    EXPECT_FALSE(dev.busy());
}

TEST_F(LegacyTabsTest, SupportExistsOnlyWhileSignedInAndItsDotFollowsTheCount)
{
    LegacyShellState legacy;
    // Signed out, Profile is 2 and Developer is 3. Signing in puts Support at 3 and moves
    // Developer to 4, so the same index means a different tab before and after signIn().
    EXPECT_EQ(legacy.developerIndex(), 3);
    legacy.openDeveloper();
    EXPECT_EQ(legacy.tabIndex(), 3);
    EXPECT_EQ(legacy.navIndex(), 1) << "Settings stays highlighted";
    EXPECT_EQ(legacy.pageTitle(), QStringLiteral("Developer"));
    EXPECT_EQ(shell->_buildSupportTab(), nullptr);

    signIn();
    EXPECT_EQ(legacy.developerIndex(), 4);
    // Index 3 opened Developer a few lines up; now it must open Support.
    legacy.selectTab(3);
    EXPECT_EQ(legacy.pageTitle(), QStringLiteral("Support"));
    EXPECT_TRUE(shell->_supportScreenVisible());

    // The unread count: a dot above 0, one rebuild per change of that.
    int rebuilds = 0;
    // legacy is the context object, so the connection ends with it even though the shell belongs
    // to the fixture.
    QObject::connect(shell.get(), &MainShellState::changed, &legacy, [&] { ++rebuilds; });
    shell->_onSupportUnreadChanged(5);
    EXPECT_TRUE(legacy.supportUnread());
    EXPECT_EQ(rebuilds, 1);
    shell->_onSupportUnreadChanged(7);
    EXPECT_EQ(rebuilds, 1) << "still unread: no rebuild";
    shell->_onSupportUnreadChanged(0);
    EXPECT_FALSE(legacy.supportUnread());

    // A session that expires on the Support tab moves the bar to Profile.
    runTask(shell->_endAccountSession(true));
    EXPECT_EQ(legacy.tabIndex(), 2);
    EXPECT_FALSE(legacy.signedIn());
}

TEST_F(LegacyTabsTest, ProfileTabPictures)
{
    LegacyShellState legacy;
    shell->setState([&] { shell->legacy._legacyTabIndex = 2; });
    for (const bool dark : {false, true}) {
        // Signed out: the form, then the code mode with its six tiles.
        shell->setState([&] { shell->account._appLoginCodeMode = false; });
        auto view = show(legacy, {360, 640}, dark);
        QQuickItem *root = view->rootObject();
        EXPECT_TRUE(itemNamed(root, QStringLiteral("profileEmail"))->isVisible());
        EXPECT_EQ(textOf(root, QStringLiteral("profileSignInHint")), QStringLiteral("Your account subscription will load automatically"));
        EXPECT_EQ(itemNamed(root, QStringLiteral("profileToggleMode"))->property("label").toString(), QStringLiteral("Sign in with code"));
        EXPECT_EQ(itemsNamed(root, QStringLiteral("legacyNav:Support")).size(), 0) << "no Support while signed out";
        saveScreenShot(view->grabWindow(), QStringLiteral("legacy_profile_signed_out_%1").arg(dark ? u"dark" : u"light"));
        // mouseClick takes window coordinates, so a point just inside the button is mapped to the
        // scene first.
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
            itemNamed(root, QStringLiteral("profileToggleMode"))->mapToScene({20, 10}).toPoint());
        // The click takes effect through the event loop, so the test waits for the state and then
        // gives the page a moment to show the new form before reading it.
        EXPECT_TRUE(waitUntil([&] { return shell->account._appLoginCodeMode; }));
        QTest::qWait(100);
        EXPECT_EQ(textOf(root, QStringLiteral("profileSignInHint")), QStringLiteral("Enter the 6-digit code from your account"));
        EXPECT_TRUE(itemNamed(root, QStringLiteral("profileAppCode"))->isVisible());
        saveScreenShot(view->grabWindow(), QStringLiteral("legacy_profile_code_%1").arg(dark ? u"dark" : u"light"));
    }

    // Signed in, the account's own subscription two days and five hours from its end.
    SubscriptionEntry own = entry(QStringLiteral("own"), QStringLiteral("https://panel.example/sub"), valid);
    own.isOriginal = true;
    own.parsed.trafficMeta = SubscriptionTrafficMeta {.uploadBytes = 3LL << 30, .downloadBytes = 1LL << 29,
        .totalBytes = 10737418240LL, .expireUnix = QDateTime::currentSecsSinceEpoch() + 2 * 86400 + 5 * 3600};
    own.parsed.responseHeaders = {{QStringLiteral("notification-subs-expire"), QStringLiteral("true")},
        {QStringLiteral("sub-expire-button-link"), QStringLiteral("https://x.example/renew")},
        {QStringLiteral("sub-info-button-text"), QStringLiteral("base64:0J/RgNC+0LTQu9C40YLRjA==")}};
    store({own}, own.id);
    signIn();
    shell->setState([&] {
        // The profile has no date and no total, so the validity remark and the traffic bar checked
        // below must come from the subscription.
        shell->account._accountProfile = Json::parse(R"({"email":"ann@mail.example","name":"Ann","subscription":{"tariff":"Pro"}})");
        shell->account._devicesLoaded = true;
        shell->account._devicesTotal = 1;
        shell->account._devices = {SubscriptionDevice::fromJson(Json::parse(
            R"({"hwid":"h1","platform":"Linux","deviceModel":"Laptop","createdAt":"2026-03-01T08:05:00Z"})"))};
    });
    for (const bool dark : {false, true}) {
        // A tall page and a narrow, short one. The width goes into the picture's name, so the two
        // do not overwrite each other.
        for (const QSize size : {QSize(360, 900), QSize(320, 640)}) {
            auto view = show(legacy, size, dark);
            QQuickItem *root = view->rootObject();
            EXPECT_TRUE(itemNamed(root, QStringLiteral("legacyNav:Support")));
            EXPECT_EQ(textOf(root, QStringLiteral("profileValidRemark")), QStringLiteral("2 days left"));
            EXPECT_EQ(textOf(root, QStringLiteral("profileTrafficText")), QStringLiteral("3.5 GB / 10.0 GB"));
            EXPECT_NEAR(itemNamed(root, QStringLiteral("profileTrafficBar"))->property("fraction").toDouble(), 0.35, 1e-9);
            EXPECT_EQ(itemNamed(root, QStringLiteral("profileRenew"))->property("label").toString(), QStringLiteral("Продлить"));
            EXPECT_EQ(itemsNamed(root, QStringLiteral("profileDevice")).size(), 1);
            // One grab serves both the saved picture and the colour check, so they cannot differ.
            const QImage image = view->grabWindow();
            saveScreenShot(image, QStringLiteral("legacy_profile_%1_w%2").arg(dark ? u"dark" : u"light").arg(size.width()));
            EXPECT_TRUE(hasColour(image, Theme41::instance().error().rgb())) << "the warning in the error colour";
        }
    }
}

} // namespace
} // namespace mirvo::test
