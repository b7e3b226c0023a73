// The v4.1 navigation: the stack's rules, the window's back request and the old tab numbers of
// navigation links.

#include "features/v41/shell/shell41_nav.h"

#include <QSignalSpy>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace mirvo;

TEST(Shell41NavTest, PushKeepsOneEntryPerTopAndPopAnswersWhetherItPopped)
{
    Shell41Nav nav;
    QSignalSpy spy(&nav, &Shell41Nav::changed);
    nav.push(Sub41::servers);
    nav.push(Sub41::servers);
    EXPECT_EQ(nav.stack(), QList<Sub41>({Sub41::servers}));
    // The second identical push is dropped without a signal, so two calls give one entry and a
    // count of 1.
    EXPECT_EQ(spy.count(), 1);
    nav.push(Sub41::params);
    nav.push(Sub41::servers);
    // Only the top is compared with the pushed page. Servers may therefore appear again once
    // params lies between, giving three entries.
    EXPECT_EQ(nav.stack(), QList<Sub41>({Sub41::servers, Sub41::params, Sub41::servers}));
    EXPECT_EQ(nav.layerKey(), "sub:servers");
    EXPECT_FALSE(nav.lastWasPop());

    EXPECT_TRUE(nav.pop());
    EXPECT_TRUE(nav.lastWasPop());
    EXPECT_EQ(nav.top(), Sub41::params);
    nav.selectTab(Tab41::home); // the shown tab with sub-routes open: they close
    EXPECT_TRUE(nav.stack().isEmpty());
    // Closing sub-routes through a tab choice does not count as a pop, although the stack gets
    // shorter; lastWasPop goes back to false.
    EXPECT_FALSE(nav.lastWasPop());
    EXPECT_EQ(nav.layerKey(), "tab:home");

    // The moves above have all signalled. From here an empty pop and the choice of the bare tab
    // already shown must both stay silent.
    spy.clear();
    EXPECT_FALSE(nav.pop());
    nav.selectTab(Tab41::home);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(nav.top(), std::nullopt);
}

// "Enter a link" of the add sheet opens the transfer page with its link field wanted: the page
// sees the wish as it is built (during the change), once; any other move first drops it.
TEST(Shell41NavTest, TheLinkFieldIsWantedOnceByThePageItOpens)
{
    Shell41Nav nav;
    // Starting on another tab with a page open shows that openLinkField pushes onto the current
    // stack instead of rebuilding it.
    nav.selectTab(Tab41::settings);
    nav.push(Sub41::advanced);
    std::vector<bool> seen;
    // The slot takes the wish from inside the signal, so openLinkField has to record it before it
    // emits changed. Recorded afterwards, the page would read false here.
    QObject::connect(&nav, &Shell41Nav::changed, [&] {
        if (nav.top() == Sub41::subscriptionTransfer)
            seen.push_back(nav.takeLinkField());
    });
    nav.openLinkField();
    EXPECT_EQ(nav.stack(), QList<Sub41>({Sub41::advanced, Sub41::subscriptionTransfer}));
    EXPECT_EQ(seen, std::vector<bool>({true}));
    EXPECT_FALSE(nav.takeLinkField()) << "taken once";

    // Not taken (no page asked), then the user moved on: a later transfer page is a plain one.
    const struct {
        const char *move;
        std::function<void(Shell41Nav &)> act;
    } moves[] = {
        {"pop", [](Shell41Nav &n) { n.pop(); }},
        {"push", [](Shell41Nav &n) { n.push(Sub41::servers); }},
        {"tab", [](Shell41Nav &n) { n.selectTab(Tab41::home); }},
        {"openOn", [](Shell41Nav &n) { n.openOn(Tab41::subscription, Sub41::devices); }},
    };
    // Nothing listens to changed on this nav, so the wish is still pending when the move runs, and
    // the move itself has to clear it.
    for (const auto &m : moves) {
        SCOPED_TRACE(m.move);
        Shell41Nav other;
        other.openLinkField();
        m.act(other);
        EXPECT_FALSE(other.takeLinkField());
    }
    // Already on the page: nothing moves and nothing is wanted.
    nav.openLinkField();
    // Still advanced and subscriptionTransfer: the page is not pushed a second time, and no wish
    // stays behind for a later page to pick up.
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_FALSE(nav.takeLinkField());
}

TEST(Shell41NavTest, TheShopsInterceptorKeepsTheRenewPage)
{
    Shell41Nav nav;
    int asked = 0;
    bool quoteShown = true;
    // Answers true on the first call and false on the next, like a shop that first closes its
    // quote and then has nothing left to close. True means the back request was used up.
    nav.backInterceptor = [&] {
        ++asked;
        const bool handled = quoteShown;
        quoteShown = false;
        return handled;
    };
    nav.push(Sub41::servers);
    EXPECT_TRUE(nav.pop()); // only the renew page asks the shop
    EXPECT_EQ(asked, 0);

    nav.openOn(Tab41::subscription, Sub41::renew);
    QSignalSpy spy(&nav, &Shell41Nav::changed);
    // Pop answers true here although the stack keeps its page: the answer says that the request
    // was handled, not that an entry went away.
    EXPECT_TRUE(nav.pop());
    EXPECT_EQ(nav.stack(), QList<Sub41>({Sub41::renew}));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(nav.pop()); // the quote is closed: this one leaves
    EXPECT_TRUE(nav.stack().isEmpty());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(nav.tab(), Tab41::subscription);
}

TEST(Shell41NavTest, BackIsTheWindowsOnlyOnABareHome)
{
    Shell41Nav nav;
    EXPECT_FALSE(nav.back());

    nav.selectTab(Tab41::mode);
    nav.push(Sub41::windowsVpnApps);
    // Back unwinds one level per call: first the open sub-route, then the tab to home. On a bare
    // home it answers false, which leaves the request to the window.
    EXPECT_TRUE(nav.back());
    EXPECT_EQ(nav.tab(), Tab41::mode);
    EXPECT_TRUE(nav.stack().isEmpty());
    EXPECT_TRUE(nav.back());
    EXPECT_EQ(nav.tab(), Tab41::home);
    EXPECT_FALSE(nav.back());
}

TEST(Shell41NavTest, VisibilityQueries)
{
    Shell41Nav nav;
    EXPECT_TRUE(auto41PollScreenVisible(nav));
    nav.push(Sub41::servers);
    EXPECT_TRUE(auto41PollScreenVisible(nav));
    nav.push(Sub41::params);
    // Servers is still in the stack, but only the top page decides, and params hides the poll
    // screen.
    EXPECT_FALSE(auto41PollScreenVisible(nav));

    nav.selectTab(Tab41::subscription);
    EXPECT_TRUE(nav.accountVisible());
    nav.push(Sub41::subscriptionTransfer);
    EXPECT_FALSE(nav.accountVisible());

    nav.selectTab(Tab41::support);
    EXPECT_TRUE(support41ScreenVisible(nav));
    // The legacy support page counts as support even over the home tab, and being on top it also
    // ends the home polling.
    nav.openOn(Tab41::home, Sub41::legacySupport);
    EXPECT_TRUE(support41ScreenVisible(nav));
    EXPECT_FALSE(auto41PollScreenVisible(nav));
}

TEST(Shell41NavTest, OldTabNumbers)
{
    struct Case {
        int oldTab;
        bool signedIn;
        Tab41 tab;
        std::optional<Sub41> top;
    };
    const Case cases[] = {
        {0, true, Tab41::home, std::nullopt},
        {1, true, Tab41::settings, std::nullopt},
        {2, false, Tab41::subscription, std::nullopt},
        {3, true, Tab41::support, Sub41::legacySupport},
        {-1, true, Tab41::support, Sub41::legacySupport},
        {3, false, Tab41::settings, std::nullopt},
        {-1, false, Tab41::settings, std::nullopt},
    };
    for (const Case &c : cases) {
        Shell41Nav nav;
        // Each row starts away from home with a page open, so a link that left the old tab or page
        // in place would fail.
        nav.selectTab(Tab41::mode);
        nav.push(Sub41::windowsVpnApps);
        openLegacyTab41(nav, c.oldTab, c.signedIn);
        EXPECT_EQ(nav.tab(), c.tab) << c.oldTab << " " << c.signedIn;
        EXPECT_EQ(nav.top(), c.top) << c.oldTab << " " << c.signedIn;
        // The size check catches an old page left beneath the new one, which top() alone would not
        // show.
        EXPECT_EQ(nav.stack().size(), c.top ? 1 : 0);
    }
}

TEST(Shell41NavTest, TitlesInBothLanguages)
{
    // The flag picks the language, true for Russian. sub41Name takes no flag and gives one fixed
    // name.
    EXPECT_EQ(sub41Title(Sub41::advanced, false), "For advanced users");
    EXPECT_EQ(sub41Title(Sub41::speedtest, true), "Спидтест");
    EXPECT_EQ(tab41Label(Tab41::settings, true), "Настройки");
    EXPECT_EQ(sub41Name(Sub41::subscriptionTransfer), "subscriptionTransfer");
}
