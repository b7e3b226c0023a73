// The support list against a fake panel on loopback, on a clock and a lifecycle the test moves:
// rows and their sticky badges, the account's unread count, the poll's pace, the reply sound,
// and archiving by swipe and by the long-press sheet with the panel's fallbacks.
#include "features/support/support_ticket_list.h"

#include "core/errors.h"
#include "data/app_preferences.h"
#include "features/support/support_message_effect.h"

#include "support/run_task.h"
#include "support/support_pages_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mirvo {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;
using test::runTask;

const QString kList = QStringLiteral("GET /client/tickets?includeUnread=1");
const QString kUnread = QStringLiteral("GET /client/tickets/unread-count");

QString peek(const QString &id)
{
    return QStringLiteral("GET /client/tickets/") + id + QStringLiteral("/unread-count");
}

HttpAnswer count(int n)
{
    return HttpAnswer::json("{\"count\":" + QByteArray::number(n) + "}");
}

class SupportTicketListTest : public test::SupportPagesTest {
protected:
    void TearDown() override
    {
        list.reset();
        SupportPagesTest::TearDown();
    }

    void make(bool visible)
    {
        SupportTicketListServices services;
        services.api = &api;
        services.clock = clock;
        services.lifecycle = &lifecycle;
        services.errorText = &SupportPagesTest::errorText;
        services.onUnreadChanged = [this](qint64 n) { reported.append(n); };
        services.openThread = [this](const SupportTicketSummary &ticket, std::function<void()> closed) {
            opened.append({ticket.id, reported.value(reported.size() - 1, -1)});
            closeThread = std::move(closed);
        };
        services.confirmArchive = [this]() -> QCoro::Task<bool> {
            ++questions;
            co_return bool(confirmAnswer);
        };
        list = std::make_unique<SupportTicketListBodyState>(
            std::move(services), SupportTicketListBody {.jwt = QStringLiteral("tok"), .visible = visible});
    }

    // Moves the clock on and lets what fell due finish.
    void after(std::chrono::milliseconds by)
    {
        clock->advance(by);
        settle();
    }
    bool waitLoaded()
    {
        return QTest::qWaitFor([&] { return !list->loading(); }, mirvo::test::kPatienceMs);
    }
    QStringList badges() const
    {
        QStringList out;
        for (const QVariant &row : list->rows())
            out.append(row.toMap().value(QStringLiteral("id")).toString() + u'='
                + row.toMap().value(QStringLiteral("badge")).toString());
        return out;
    }

    std::unique_ptr<SupportTicketListBodyState> list;
    QList<qint64> reported;
    QList<QPair<QString, qint64>> opened; // ticket, the count reported before it opened
    std::function<void()> closeThread;
    int questions = 0;
    bool confirmAnswer = true;
};

TEST_F(SupportTicketListTest, OnlyActiveTicketsWithStickyBadges)
{
    script.set(kList,
        HttpAnswer::json(R"({"items":[{"id":1,"subject":"Slow","status":"open"},{"id":2,"status":"closed"},{"id":3,"status":"archived"}]})"));
    script.set(kUnread, HttpAnswer::json(R"({"count":150})"));
    script.set(peek("1"), count(120));
    make(true);
    ASSERT_TRUE(waitLoaded());
    const QVariantList rows = list->rows();
    ASSERT_EQ(rows.size(), 1);
    const QVariantMap row = rows[0].toMap();
    EXPECT_EQ(row.value("subject").toString(), QStringLiteral("Slow"));
    EXPECT_EQ(row.value("statusLabel").toString(), QStringLiteral("Open"));
    EXPECT_EQ(row.value("badge").toString(), QStringLiteral("99+"));
    EXPECT_EQ(reported, QList<qint64> {150});
    EXPECT_EQ(list->errorText(), QString());

    EXPECT_EQ(supportTicketUnreadBadgeText(0), QString());
    EXPECT_EQ(supportTicketUnreadBadgeText(7), QStringLiteral("7"));
    EXPECT_EQ(supportTicketUnreadBadgeText(100), QStringLiteral("99+"));
    EXPECT_EQ(_supportTicketStatusLabel(QStringLiteral("pending"), false), QStringLiteral("Closed"));
    EXPECT_EQ(_supportTicketStatusLabel(QStringLiteral("archived"), true), QStringLiteral("В архиве"));
}

TEST_F(SupportTicketListTest, PollPaceFollowsTheScreenAndTheLifecycle)
{
    script.set(kList, HttpAnswer::json(R"({"items":[]})"));
    script.set(kUnread, count(0));
    make(true);
    ASSERT_TRUE(waitLoaded());
    settle();
    EXPECT_EQ(takeSent(), (QStringList {kList, kUnread}));
    EXPECT_EQ(list->pollInterval(), 15s);

    // Shown: the list and the count every 15 s.
    after(14s);
    EXPECT_TRUE(takeSent().isEmpty());
    after(1s);
    EXPECT_EQ(takeSent(), (QStringList {kList, kUnread}));
    after(15s);
    EXPECT_EQ(takeSent(), (QStringList {kList, kUnread}));

    // Another tab: the count alone, every 60 s.
    list->setInputs({.jwt = QStringLiteral("tok"), .visible = false});
    EXPECT_EQ(list->pollInterval(), 60s);
    after(59s);
    EXPECT_TRUE(takeSent().isEmpty());
    after(1s);
    EXPECT_EQ(takeSent(), QStringList {kUnread});

    // Hidden: nothing at all.
    lifecycle.set(AppLifecycleState::hidden);
    EXPECT_EQ(list->pollInterval(), std::nullopt);
    after(300s);
    EXPECT_TRUE(takeSent().isEmpty());

    // Back in front: one poll at once, then the timer starts over.
    lifecycle.set(AppLifecycleState::resumed);
    settle();
    EXPECT_EQ(takeSent(), QStringList {kUnread});
    after(59s);
    EXPECT_TRUE(takeSent().isEmpty());
    after(1s);
    EXPECT_EQ(takeSent(), QStringList {kUnread});

    // The support screen comes into view: the list at once and the 15 s pace.
    list->setInputs({.jwt = QStringLiteral("tok"), .visible = true});
    settle();
    EXPECT_EQ(takeSent(), (QStringList {kList, kUnread}));
    EXPECT_EQ(list->pollInterval(), 15s);
    // An inactive window still counts as in front.
    lifecycle.set(AppLifecycleState::inactive);
    EXPECT_EQ(list->pollInterval(), 15s);
}

TEST_F(SupportTicketListTest, BadgeStaysUntilTheTicketIsOpened)
{
    script.set(kList, HttpAnswer::json(R"({"items":[{"id":5,"subject":"A","updatedAt":"2025-03-05T08:00:00Z"},
        {"id":6,"subject":"B","updatedAt":"2025-03-05T08:00:00Z"}]})"));
    script.set(kUnread, count(0));
    make(true);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(badges(), (QStringList {"5=", "6="}));
    EXPECT_EQ(reported, QList<qint64> {0});

    // A reply moves ticket 5; its count is 2.
    script.set(kList, HttpAnswer::json(R"({"items":[{"id":5,"subject":"A","updatedAt":"2025-03-05T08:10:00Z"},
        {"id":6,"subject":"B","updatedAt":"2025-03-05T08:00:00Z"}]})"));
    script.set(peek("5"), count(2));
    takeSent();
    clock->advance(15s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return badges() == QStringList {"5=2", "6="}; }, mirvo::test::kPatienceMs));
    EXPECT_EQ(reported.last(), 2);
    // Only the ticket that moved was asked.
    EXPECT_EQ(takeSent(), (QStringList {kList, kUnread, peek("5")}));

    // Moved again but read elsewhere: the badge stays while the server's total is 0.
    script.set(kList, HttpAnswer::json(R"({"items":[{"id":5,"subject":"A","updatedAt":"2025-03-05T08:20:00Z"},
        {"id":6,"subject":"B","updatedAt":"2025-03-05T08:00:00Z"}]})"));
    script.set(peek("5"), count(0));
    after(15s);
    EXPECT_EQ(badges(), (QStringList {"5=2", "6="}));
    EXPECT_EQ(reported.last(), 2);

    // Opening it clears the badge and reports the rest (0) before the thread shows.
    list->open(QStringLiteral("5"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], qMakePair(QStringLiteral("5"), qint64(0)));
    EXPECT_EQ(badges(), (QStringList {"5=", "6="}));
    // Closing the thread reloads the list without the spinner.
    takeSent();
    ASSERT_TRUE(closeThread);
    closeThread();
    EXPECT_FALSE(list->loading());
    settle();
    EXPECT_EQ(takeSent().value(0), kList);
    EXPECT_EQ(badges(), (QStringList {"5=", "6="}));
}

TEST_F(SupportTicketListTest, ServerTotalAboveZeroAsksTicketsWithoutACount)
{
    script.set(kList, HttpAnswer::json(R"({"items":[{"id":5,"updatedAt":"2025-03-05T08:00:00Z"}]})"));
    script.set(kUnread, count(3));
    script.set(peek("5"), count(0));
    make(true);
    ASSERT_TRUE(waitLoaded());
    // Asked once as a new ticket and once more because the account has unread replies.
    const QString detail = QStringLiteral("GET /client/tickets/5?markRead=false");
    EXPECT_EQ(takeSent(), (QStringList {kList, kUnread, peek("5"), detail, peek("5"), detail}));
    EXPECT_EQ(reported, QList<qint64> {3});

    // A per-ticket count that fails with a server error fails the load that needed it.
    script.set(peek("5"), HttpAnswer::json("{}", 500));
    list->retry();
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(list->errorText(), QStringLiteral("HTTP 500"));
}

TEST_F(SupportTicketListTest, SoundOnlyForARiseAfterTheFirstCount)
{
    script.set(kList, HttpAnswer::json(R"({"items":[]})"));
    script.set(kUnread, count(4));
    make(true);
    ASSERT_TRUE(waitLoaded());
    settle();
    EXPECT_EQ(sounds, 0) << "the first count only sets the baseline";

    script.set(kUnread, count(6));
    after(15s);
    EXPECT_EQ(sounds, 1);
    after(15s);
    EXPECT_EQ(sounds, 1) << "no rise, no sound";
    script.set(kUnread, count(5));
    after(15s);
    script.set(kUnread, count(6));
    after(15s);
    EXPECT_EQ(sounds, 2) << "a fall lowers the baseline";

    // Turned off in the settings.
    runTask(AppPreferences().setSupportMessageEffect(false));
    script.set(kUnread, count(7));
    after(15s);
    EXPECT_EQ(sounds, 2);
    runTask(AppPreferences().setSupportMessageEffect(true));

    // A thread page open rings for itself; the list stays silent, also in the unread-only poll.
    SupportMessageEffect::openThreadPages = 1;
    list->setInputs({.jwt = QStringLiteral("tok"), .visible = false});
    script.set(kUnread, count(8));
    after(60s);
    EXPECT_EQ(sounds, 2);
    runTask(SupportMessageEffect::playFromThreadPoll());
    EXPECT_EQ(sounds, 3);
}

TEST_F(SupportTicketListTest, ArchiveBySwipeAndBySheet)
{
    script.set(kList, HttpAnswer::json(R"({"items":[{"id":42,"subject":"A"},{"id":43,"subject":"B"},{"id":44,"subject":"C"}]})"));
    script.set(kUnread, count(0));
    make(true);
    ASSERT_TRUE(waitLoaded());
    takeSent();
    QSignalSpy settled(list.get(), &SupportTicketListBodyState::archiveSettled);
    QSignalSpy messages(list.get(), &SupportTicketListBodyState::message);

    // "Cancel": the row slides back and nothing is sent.
    confirmAnswer = false;
    list->swipeArchive(QStringLiteral("42"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settled.isEmpty(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(settled.takeFirst(), (QVariantList {QStringLiteral("42"), false}));
    settle();
    EXPECT_TRUE(takeSent().isEmpty());

    // Confirmed: PATCH, refused with 404, then the older form; the row goes without a reload.
    confirmAnswer = true;
    script.set(QStringLiteral("POST /client/tickets/42/archive"), HttpAnswer::json("{}"));
    list->swipeArchive(QStringLiteral("42"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settled.isEmpty(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(settled.takeFirst(), (QVariantList {QStringLiteral("42"), true}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].target, QStringLiteral("/api/client/tickets/42"));
    EXPECT_EQ(requests[0].body, R"({"status":"archived"})");
    EXPECT_EQ(requests[1].target, QStringLiteral("/api/client/tickets/42/archive"));
    EXPECT_EQ(requests[1].body, "{}");
    takeSent();
    EXPECT_EQ(badges(), (QStringList {"43=", "44="}));
    EXPECT_EQ(questions, 2);

    // The sheet asks nothing.
    script.set(QStringLiteral("PATCH /client/tickets/43"), HttpAnswer::json("{}"));
    list->sheetArchive(QStringLiteral("43"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return badges() == QStringList {"44="}; }, mirvo::test::kPatienceMs));
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(takeSent(), QStringList {"PATCH /client/tickets/43"});

    // A server error has no fallback: its text in the message bar, the row slides back.
    script.set(QStringLiteral("PATCH /client/tickets/44"), HttpAnswer::json("{}", 500));
    list->swipeArchive(QStringLiteral("44"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settled.isEmpty(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(settled.takeFirst(), (QVariantList {QStringLiteral("44"), false}));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.value(0).value(0).toString(), QStringLiteral("HTTP 500"));
    EXPECT_EQ(takeSent(), QStringList {"PATCH /client/tickets/44"});
    EXPECT_EQ(badges(), QStringList {"44="});
}

TEST_F(SupportTicketListTest, AnErrorStaysUntilTheListChangesOrARetry)
{
    script.set(kList, HttpAnswer::json(R"({"message":"down"})", 503));
    make(true);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(list->errorText(), QStringLiteral("HTTP 503"));
    EXPECT_TRUE(reported.isEmpty());

    // The poll's empty list equals the shown (empty) one: the error view stays.
    script.set(kList, HttpAnswer::json(R"({"items":[]})"));
    script.set(kUnread, count(0));
    after(15s);
    EXPECT_EQ(list->errorText(), QStringLiteral("HTTP 503"));
    EXPECT_EQ(reported, QList<qint64> {0});

    // A list that changed replaces the rows and clears it.
    script.set(kList, HttpAnswer::json(R"({"items":[{"id":1}]})"));
    clock->advance(15s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->errorText().isEmpty(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(badges(), QStringList {"1="});

    // A failed poll changes nothing; "Retry" shows the spinner and then the failure.
    script.set(kList, HttpAnswer::json("{}", 500));
    after(15s);
    EXPECT_EQ(list->errorText(), QString());
    list->retry();
    EXPECT_TRUE(list->loading());
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(list->errorText(), QStringLiteral("HTTP 500"));
    EXPECT_EQ(badges(), QStringList {"1="}) << "the rows are kept behind the error";
}

TEST(SupportTicketListDiffTest, ComparesWhatTheRowsShow)
{
    SupportTicketSummary a;
    a.id = QStringLiteral("1");
    a.subject = QStringLiteral("S");
    a.updatedAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    a.createdAt = a.updatedAt;
    const auto differs = [&](const std::function<void(SupportTicketSummary &)> &change) {
        SupportTicketSummary b = a;
        change(b);
        return SupportTicketListBodyState::_listDiffers({a}, {b});
    };
    EXPECT_FALSE(differs([](SupportTicketSummary &) {}));
    EXPECT_FALSE(differs([](SupportTicketSummary &b) { b.createdAt = b.createdAt.addDays(1); }));
    EXPECT_TRUE(differs([](SupportTicketSummary &b) { b.subject = QStringLiteral("T"); }));
    EXPECT_TRUE(differs([](SupportTicketSummary &b) { b.status = QStringLiteral("closed"); }));
    EXPECT_TRUE(differs([](SupportTicketSummary &b) { b.unreadCount = 1; }));
    EXPECT_TRUE(differs([](SupportTicketSummary &b) { b.updatedAt = b.updatedAt.addSecs(1); }));
    EXPECT_TRUE(differs([](SupportTicketSummary &b) { b.updatedAt = b.updatedAt.toLocalTime(); }));
    EXPECT_TRUE(SupportTicketListBodyState::_listDiffers({a}, {a, a}));
}

} // namespace
} // namespace mirvo
