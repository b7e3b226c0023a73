// The support tab as the shell holds it: none while signed out, one for the whole session, paced
// by the Support tab's visibility, its unread count turning into the tab bar's dot, and gone with
// the session.
#include "features/shell/main_shell_state.h"
#include "features/support/support_tab.h"
#include "features/v41/shell/shell41_nav.h"
#include "shell/ui41_fixture.h"

#include <QSignalSpy>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

class SupportTabShellTest : public Ui41ShellTest { };

TEST_F(SupportTabShellTest, UnreadCountDrivesTheDotAndTheTabEndsWithTheSession)
{
    panel.setAnswer(QStringLiteral("/api/client/tickets"),
        HttpAnswer::json(R"({"items":[{"id":5,"subject":"Slow","updatedAt":"2025-03-05T08:00:00Z"}]})"));
    panel.setAnswer(QStringLiteral("/api/client/tickets/unread-count"), HttpAnswer::json(R"({"count":0})"));
    panel.setAnswer(QStringLiteral("/api/client/tickets/5/unread-count"), HttpAnswer::json(R"({"count":2})"));
    EXPECT_EQ(shell->_buildSupportTab(), nullptr) << "signed out there is no tab";

    shell->account._jwt = QStringLiteral("A");
    shell->_api->setSession(QStringLiteral("A"), QStringLiteral("R"));
    shell->_shell41Nav->selectTab(Tab41::support);
    SupportTabState *tab = shell->_buildSupportTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(shell->_buildSupportTab(), tab) << "one tab for the session";
    EXPECT_EQ(tab->list()->pollInterval(), 15s);

    // The sticky count of ticket 5 puts the dot on the tab bar.
    ASSERT_TRUE(waitUntil([&] { return shell->account._supportUnread; }));
    EXPECT_TRUE(shell->_ui41Model().supportUnread);
    bool tokenSent = false;
    for (const ReceivedRequest &r : panel.requests())
        tokenSent = tokenSent || (r.path == u"/api/client/tickets/5/unread-count" && r.header("Authorization") == "Bearer A");
    EXPECT_TRUE(tokenSent);

    // Another tab: the list keeps its state at the slower pace.
    shell->_shell41Nav->selectTab(Tab41::home);
    shell->_buildSupportTab();
    EXPECT_EQ(tab->list()->pollInterval(), 60s);

    // Opening the ticket takes the dot away before its thread shows.
    QSignalSpy pages(tab, &SupportTabState::pageRequested);
    bool dotWhenOpened = true;
    QObject::connect(tab, &SupportTabState::pageRequested, tab, [&] { dotWhenOpened = shell->account._supportUnread; });
    tab->list()->open(QStringLiteral("5"));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_FALSE(dotWhenOpened);
    EXPECT_EQ(pages[0][1].toString(), QStringLiteral("thread"));
    const auto *thread = qobject_cast<SupportTicketThreadPageState *>(pages[0][2].toMap().value(QStringLiteral("state")).value<QObject *>());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->ticketId(), QStringLiteral("5"));

    // The session's end takes the tab with it.
    const QPointer<SupportTabState> held(tab);
    runTask(shell->_endAccountSession(false));
    EXPECT_TRUE(held.isNull());
    EXPECT_FALSE(shell->account._supportUnread);
}

} // namespace
} // namespace mirvo::test
