// The v4.1 tab shell on screen: tab icons in their colours, the support dot, the signed-out
// Support tab and the manual mode's additions, probed in offscreen pictures; and the settings
// page's link opener.

#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "ui/app_user_banners.h"
#include "ui/pal41.h"

#include "ui/screen41_fixture.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

const char kShell[] = R"(
import QtQuick
import Mirvo

Item {
    property alias nav: navigation
    property var model: ({ signedIn: false, supportUnread: true, serverMode: "auto", themeMode: "system" })
    Shell41Nav { id: navigation }
    Shell41Scaffold {
        objectName: "scaffold"
        anchors.fill: parent
        nav: navigation
        model: parent.model
    }
}
)";

class Shell41ScreenTest : public test::Screen41Fixture {
protected:
    void show(QSize size) { Screen41Fixture::show(kShell, size); }
    Shell41Nav *nav() const { return qvariant_cast<Shell41Nav *>(root->property("nav")); }
    static int distance(QRgb a, QRgb b) { return test::colourDistance(a, b); }
};

TEST_P(Shell41ScreenTest, TabIconsAndTheSupportDot)
{
    show({430, 760});
    const Pal41 &pal = Pal41::of(GetParam());
    const QImage image = grab(QStringLiteral("shell41_home"));

    const QStringList tabs = {"home", "card", "mode", "support", "gear"};
    for (const QString &tab : tabs) {
        QQuickItem *icon = findIn(find(QStringLiteral("tab41:") + tab), QStringLiteral("tab41Icon"));
        ASSERT_TRUE(icon);
        if (tab == u"home") {
            EXPECT_LT(nearest(image, icon, pal.accentInk), 24) << tab.toStdString();
        } else {
            EXPECT_LT(nearest(image, icon, pal.text2), 24) << tab.toStdString();
            EXPECT_GT(nearest(image, icon, pal.accentInk), 60) << tab.toStdString();
        }
    }

    QQuickItem *dot = findIn(find(QStringLiteral("tab41:support")), QStringLiteral("tab41Dot"));
    ASSERT_TRUE(dot && dot->isVisible());
    EXPECT_EQ(dot->width(), 10);
    EXPECT_EQ(dot->height(), 10);
    const QPointF centre = dot->mapToScene(QPointF(5, 5));
    EXPECT_LT(distance(at(image, centre), pal.danger), 24);
    // The ring: the card's colour on the dot's edge.
    EXPECT_LT(distance(at(image, dot->mapToScene(QPointF(5, 0.6))), pal.card), 60);
    QQuickItem *icon = findIn(find(QStringLiteral("tab41:support")), QStringLiteral("tab41Icon"));
    const QPointF iconCorner = icon->mapToScene(QPointF(icon->width(), 0));
    const QPointF dotCorner = dot->mapToScene(QPointF(dot->width(), 0));
    EXPECT_DOUBLE_EQ(dotCorner.x() - iconCorner.x(), 3);
    EXPECT_DOUBLE_EQ(iconCorner.y() - dotCorner.y(), 2);

    root->setProperty("model", QVariantMap {{"signedIn", false}, {"supportUnread", false}});
    EXPECT_FALSE(dot->isVisible());
}

TEST_P(Shell41ScreenTest, SignedOutSupportAndTheManualModesAdditions)
{
    show({360, 700});
    nav()->selectTab(Tab41::support);
    QTest::qWait(20);
    EXPECT_EQ(find(QStringLiteral("shellSupportCaption"))->property("text").toString(),
        "Sign in to contact support and view your tickets.");
    EXPECT_EQ(find(QStringLiteral("shellSupportSignIn"))->property("label").toString(), "Sign in");
    grab(QStringLiteral("shell41_support_signed_out"));

    nav()->selectTab(Tab41::mode);
    QTest::qWait(20);
    EXPECT_FALSE(find(QStringLiteral("serverModeManualBanner"))->isVisible());
    root->setProperty("model", QVariantMap {{"serverMode", "manual"}});
    QQuickItem *backToAuto = find(QStringLiteral("serverModeBackToAuto"));
    EXPECT_TRUE(backToAuto->isVisible());
    EXPECT_EQ(backToAuto->property("label").toString(), "Back to AUTO");
    grab(QStringLiteral("shell41_mode_manual"));

    nav()->selectTab(Tab41::settings);
    QTest::qWait(20);
    grab(QStringLiteral("shell41_settings"));
    nav()->push(Sub41::advanced);
    QTest::qWait(20);
    EXPECT_TRUE(find(QStringLiteral("advancedServers"))->isVisible());
    grab(QStringLiteral("shell41_advanced_manual"));
    root->setProperty("model", QVariantMap {{"serverMode", "auto"}});
    EXPECT_FALSE(find(QStringLiteral("advancedServers"))->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Themes, Shell41ScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

TEST(Ui41HostTest, AnUnopenableLinkShowsOneBanner)
{
    AppUserBanners &banners = AppUserBanners::instance();
    QObject host; // the window's banner layer
    banners.attachHost(&host);
    const int before = banners.generation();
    EXPECT_FALSE(Ui41Host::instance().openLink(QStringLiteral("not a link")));
    EXPECT_EQ(banners.generation(), before + 1);
    EXPECT_EQ(banners.text(), "Could not open link");
    banners.detachHost(&host);
}

} // namespace
