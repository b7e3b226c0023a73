// The account session in the shell: a session the panel refuses after a refresh ends as expired
// and keeps the account's subscription as an ordinary one; the user's sign-out removes it, once
// however often it is pressed; the device list and its unlink; the small shared texts.
#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/encrypted_file_secure_store.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/settings_store.h"
#include "features/account/devices41_content.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/text_field_controller.h"
#include "shell/ui41_fixture.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>

#include <optional>

namespace mirvo::test {
namespace {

// The secure store, with every write and removal written down in order.
class RecordingSecureStore : public SecureStoreBackend {
public:
    explicit RecordingSecureStore(const QString &folder) : m_store(folder) { }
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_store.read(key); }
    // Writes are logged as "key=value" and removals as "-key", before the store is touched, so the
    // log shows the order in which operations were begun.
    QCoro::Task<void> write(QString key, QString value) override
    {
        log.append(key + u'=' + value);
        return m_store.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        // Logged ahead of the wait below, so a test can tell from the log that a removal has been
        // reached while it is still held.
        log.append(QStringLiteral("-") + key);
        if (removals) {
            // The future is a local of the coroutine and stays valid while the removal is
            // suspended. Once the promise is finished, later removals pass straight through.
            const QFuture<void> released = removals->future();
            co_await released;
        }
        co_await m_store.remove(key);
    }
    QStringList log;
    // While set and unfinished, removals wait for it: a step held in the middle of a sign-out.
    std::optional<QPromise<void>> removals;

private:
    EncryptedFileSecureStore m_store;
};

// The settings entries that together hold the selected server slot; a slot is gone when none of
// them is left.
const QStringList kSlotKeys {QStringLiteral("selected_server_subscription_id_v1"), QStringLiteral("selected_server_line_index_v1"),
    QStringLiteral("selected_server_stable_key_v1"), QStringLiteral("selected_server_host_id_v1")};

class AccountSessionTest : public Ui41ShellTest {
protected:
    void SetUp() override
    {
        Ui41ShellTest::SetUp();
        // Set after the base set-up, so that this store is the one in use during the test. It is
        // shared with the storage class, and the tests keep their own pointer to read the log.
        store = std::make_shared<RecordingSecureStore>(path(QStringLiteral("secure")));
        MirvoSecureStorage::setBackend(store);
    }
    // Signed in with A (refresh R), holding the account's own subscription O and an ordinary X.
    void signInWithTwoSubscriptions()
    {
        runTask(MirvoSecureStorage::write(AuthStorage::kClientJwt, QStringLiteral("A")));
        runTask(MirvoSecureStorage::write(AuthStorage::kClientRefreshJwt, QStringLiteral("R")));
        // The token is held in three places: the secure store, the shell's account state and the
        // API client. They are set alike here, as a signed-in shell would have them.
        shell->account._jwt = QStringLiteral("A");
        shell->_api->setSession(QStringLiteral("A"), QStringLiteral("R"));
        SubscriptionEntry own = entry(QStringLiteral("O"), panel.url(QStringLiteral("/own")), valid);
        // This flag marks the subscription as the account's own. It decides what becomes of it
        // when the session ends: expiry clears the flag, sign-out removes the entry.
        own.isOriginal = true;
        SubscriptionEntry other = entry(QStringLiteral("X"), panel.url(QStringLiteral("/x")), parse(subscriptionBody(false), future));
        shell->subs._subscriptions = {own, other};
        runTask(shell->_subsCache->save(shell->subs._subscriptions));
        // The set-up's own writes are forgotten, so that positions and matches in the log belong
        // to the code under test.
        store->log.clear();
    }
    // Reads the saved cache and not the shell's list, so a change made in memory alone does not
    // satisfy a check.
    std::optional<SubscriptionEntry> cached(const QString &id)
    {
        for (const SubscriptionEntry &e : runTask(shell->_subsCache->load()))
            if (e.id == id)
                return e;
        return std::nullopt;
    }
    // Answers every confirmation with `answer`, counting them.
    void confirmWith(bool answer)
    {
        // The captures live in the stored function and not in the coroutine frame. That holds here
        // because the body answers without suspending, so nothing reads them after the call
        // returns.
        shell->_dialogs.show = [this, answer](ShellDialog dialog) -> QCoro::Task<bool> {
            asked.append(dialog);
            co_return bool(answer);
        };
    }

    std::shared_ptr<RecordingSecureStore> store;
    QList<ShellDialog> asked;
};

TEST_F(AccountSessionTest, ARefreshThenARefusalEndsTheSessionAsExpired)
{
    signInWithTwoSubscriptions();
    runTask(shell->_prefs->setSelectedServerSlot(
        QStringLiteral("O"), {.index = 1, .stableKey = QStringLiteral("k"), .hostId = 3}));
    // Makes sure the slot was really stored; otherwise the later check that the keys are gone
    // would pass without proving anything.
    for (const QString &key : kSlotKeys)
        ASSERT_TRUE(SettingsStore::instance().contains(key)) << key.toStdString();
    shell->legacy._legacyTabIndex = 4;
    // The device list is refused whatever the token, while the refresh succeeds and returns a new
    // access token without a new refresh token. The session must therefore end on the second
    // refusal and not on a failed refresh.
    panel.setAnswer(QStringLiteral("/api/client/devices"), HttpAnswer::json(R"({"message":"no"})", 401));
    panel.setAnswer(QStringLiteral("/api/client/auth/refresh"), HttpAnswer::json(R"({"token":"B"})"));
    const int generation = shell->account._accountSessionGeneration;

    runTask(shell->_loadSubscriptionDevices());
    // Signed out alone is not enough to wait for: the checks below read what the whole wind-down
    // leaves behind, so the ending flag has to be down too.
    ASSERT_TRUE(waitUntil([&] { return !shell->_signedIn() && !shell->account._accountSessionEnding; }));

    QList<ReceivedRequest> lists;
    for (const ReceivedRequest &r : panel.requests())
        if (r.path == QStringLiteral("/api/client/devices"))
            lists.append(r);
    // Two requests: the first with A, then one retry with the refreshed B. The second refusal must
    // not start another round.
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[0].header("Authorization"), "Bearer A");
    EXPECT_EQ(lists[1].header("Authorization"), "Bearer B");
    for (const ReceivedRequest &r : lists)
        EXPECT_FALSE(r.header("X-Device-Hwid").isEmpty());

    // The refreshed token was stored, the refresh token kept, before the wipe removed both.
    const qsizetype wroteB = store->log.indexOf(QStringLiteral("client_jwt=B"));
    const qsizetype wipedJwt = store->log.indexOf(QStringLiteral("-client_jwt"));
    // indexOf() gives -1 for a missing entry. With the write known to be at 0 or later, the
    // comparison below fails as well if the removal is missing.
    ASSERT_GE(wroteB, 0) << store->log.join(u' ').toStdString();
    EXPECT_GT(wipedJwt, wroteB);
    // Looks at the log up to the removal of the access token. A refresh answer without a refresh
    // token must leave the old one in place, so no removal of it may appear there.
    EXPECT_FALSE(store->log.mid(0, wipedJwt).contains(QStringLiteral("-client_refresh_jwt")));
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kClientJwt)), std::nullopt);

    EXPECT_TRUE(VpnSystemLog::instance().lines().join(u'\n').contains(
        QStringLiteral("account: session expired (401, refresh failed or absent) — signed out")));
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("Session expired. Please sign in again."));
    EXPECT_EQ(AppUserBanners::instance().kind(), int(AppUserMessageKind::warning));
    // The flag for an explicit sign-out is set after an expiry too, not just when the user signs
    // out.
    EXPECT_TRUE(runTask(shell->_prefs->getAccountExplicitLogout()));
    // The account's subscription stays, as an ordinary one; the other is untouched.
    const std::optional<SubscriptionEntry> kept = cached(QStringLiteral("O"));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isOriginal);
    EXPECT_TRUE(cached(QStringLiteral("X")));
    EXPECT_EQ(shell->subs._subscriptions.size(), 2);
    for (const QString &key : kSlotKeys)
        EXPECT_FALSE(SettingsStore::instance().contains(key)) << key.toStdString();
    // Expiry moves the user from tab 4 to tab 2, whereas a sign-out by the user ends on tab 0.
    EXPECT_EQ(shell->legacy._legacyTabIndex, 2);
    EXPECT_EQ(shell->account._accountSessionGeneration, generation + 1);
}

TEST_F(AccountSessionTest, SignOutPressedTwiceEndsOnceAndKeepsTheOtherSelection)
{
    signInWithTwoSubscriptions();
    // The selected server belongs to X, which stays. Removing the account's own subscription must
    // leave this selection alone, both in memory and in the secure store.
    const QString otherRaw = shell->subs._subscriptions[1].parsed.servers.first().raw;
    shell->subs._selectedServerRaw = otherRaw;
    runTask(MirvoSecureStorage::write(AuthStorage::kSelectedServerRaw, otherRaw));
    shell->subs._subscriptionUrlController->setText(QStringLiteral("https://example.org/sub"));
    shell->legacy._legacyTabIndex = 3;
    const int generation = shell->account._accountSessionGeneration;
    const int banners = AppUserBanners::instance().generation();

    // The first sign-out is held at its first removal from the secure store, before the session ends.
    store->removals.emplace();
    // QFuture relies on the start being reported to treat the work as running, so this comes
    // before the sign-out that waits on it.
    store->removals->start();
    // Run detached because it cannot end before the promise is finished further down; waiting for
    // it here would leave nobody to finish it.
    runDetached(shell->_logout(), "first sign-out");
    ASSERT_TRUE(waitUntil([&] { return !store->log.filter(QRegularExpression(QStringLiteral("^-"))).isEmpty(); }));
    // Proves that the next two calls arrive in the middle of the ending and not before or after
    // it.
    ASSERT_TRUE(shell->account._accountSessionEnding);
    runDetached(shell->_logout(), "second sign-out");
    // A refresh that lands while the session ends changes nothing.
    shell->_onApiTokensRefreshed(QStringLiteral("late"), QStringLiteral("R2"));
    EXPECT_EQ(shell->account._jwt, QStringLiteral("A"));
    // The generation went up when the first sign-out began and the second press did not raise it
    // again. The banner, by contrast, comes at the end, so none has been shown yet.
    EXPECT_EQ(shell->account._accountSessionGeneration, generation + 1);
    EXPECT_EQ(AppUserBanners::instance().generation(), banners);
    store->removals->finish();
    ASSERT_TRUE(waitUntil([&] { return !shell->_signedIn() && !shell->account._accountSessionEnding; }));
    // Pressed again once the first has ended: nothing more happens.
    const QStringList writes = store->log;
    runTask(shell->_logout());

    EXPECT_EQ(shell->account._accountSessionGeneration, generation + 1);
    EXPECT_EQ(AppUserBanners::instance().generation(), banners + 1);
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("Logged out"));
    EXPECT_FALSE(shell->_signedIn());
    // Unlike an expired session, a sign-out by the user deletes the account's subscription from
    // the cache instead of keeping it as an ordinary one.
    EXPECT_FALSE(cached(QStringLiteral("O")));
    EXPECT_TRUE(cached(QStringLiteral("X")));
    ASSERT_EQ(shell->subs._subscriptions.size(), 1);
    EXPECT_EQ(shell->subs._subscriptions[0].id, QStringLiteral("X"));
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kSelectedServerRaw)), otherRaw);
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kClientJwt)), std::nullopt);
    EXPECT_FALSE(store->log.contains(QStringLiteral("client_jwt=late")));
    // The third press left no trace in the log: not a single write to the secure store or removal
    // from it.
    EXPECT_EQ(store->log, writes);
    EXPECT_TRUE(shell->subs._subscriptionUrlController->text().isEmpty());
    EXPECT_EQ(shell->legacy._legacyTabIndex, 0);
    EXPECT_TRUE(runTask(shell->_prefs->getAccountExplicitLogout()));
}

TEST_F(AccountSessionTest, TheDeviceListAsThePageShowsIt)
{
    signInWithTwoSubscriptions();
    // Of the four entries two become rows: the one with an empty hwid and the bare string are
    // skipped. The caption shows the panel's own total of 4 and not the number of rows.
    panel.setAnswer(QStringLiteral("/api/client/devices"),
        HttpAnswer::json(R"({"total":4,"currentDeviceSource":"hwid","devices":[{"hwid":"h1","name":"  "},{"hwid":"","name":"ghost"},"x",)"
                         R"({"hwid":"h2","deviceModel":" ThinkPad ","platform":"linux","isCurrent":true,"lastSeenAt":"2025-03-05T09:07:00Z"}]})"));
    runTask(shell->_loadSubscriptionDevices());

    const Devices41Content page = shell->_buildDevices41Content();
    EXPECT_EQ(page.totalText, QStringLiteral("Connected devices: 4"));
    EXPECT_FALSE(page.busy);
    ASSERT_EQ(page.rows.size(), 2);
    const QVariantMap first = page.rows[0].toMap();
    const QVariantMap second = page.rows[1].toMap();
    // The name is two blanks and no model or platform is given, so the generic word is used.
    EXPECT_EQ(first[QStringLiteral("title")], QStringLiteral("Device"));
    EXPECT_EQ(first[QStringLiteral("current")], false);
    EXPECT_EQ(first[QStringLiteral("lastActive")], QString());
    EXPECT_EQ(second[QStringLiteral("title")], QStringLiteral("ThinkPad (linux)"));
    EXPECT_EQ(second[QStringLiteral("current")], true);
    // The panel sends UTC and the page shows local time. The expected text is converted the same
    // way, so the test holds in whatever time zone it runs.
    const QDateTime seen = QDateTime(QDate(2025, 3, 5), QTime(9, 7), Qt::UTC).toLocalTime();
    // Date and time wrap together (a no-break space between them).
    EXPECT_EQ(second[QStringLiteral("lastActive")],
        QStringLiteral("Last active: ") + seen.toString(QStringLiteral("dd.MM.yyyy")) + QChar(0x00A0) + seen.toString(QStringLiteral("hh:mm")));
    EXPECT_EQ(second[QStringLiteral("registered")], QString());

    // "currentDeviceSource" of another kind fails the load: the message stands, no rows.
    panel.setAnswer(QStringLiteral("/api/client/devices"), HttpAnswer::json(R"({"total":1,"currentDeviceSource":5,"devices":[]})"));
    runTask(shell->_loadSubscriptionDevices());
    const Devices41Content failed = shell->_buildDevices41Content();
    EXPECT_TRUE(failed.errorText.startsWith(QStringLiteral("Could not load devices: "))) << failed.errorText.toStdString();
    EXPECT_TRUE(failed.rows.isEmpty());
    EXPECT_EQ(failed.totalText, QStringLiteral("Connected devices: 4")) << "the last good total stays";
}

TEST_F(AccountSessionTest, UnlinkAsksRemovesReloadsAndBlocksTheRest)
{
    signInWithTwoSubscriptions();
    panel.setAnswer(QStringLiteral("/api/client/devices"),
        HttpAnswer::json(R"({"total":2,"devices":[{"hwid":"h1","name":"Desk"},{"hwid":"h2","deviceModel":" ThinkPad ","platform":"linux"}]})"));
    runTask(shell->_loadSubscriptionDevices());
    ASSERT_EQ(shell->account._devices.size(), 2);
    // A copy, because a successful removal reloads the shell's list, and the same device is used
    // again afterwards.
    const SubscriptionDevice thinkpad = shell->account._devices[1];

    confirmWith(false);
    runTask(shell->_confirmDeleteSubscriptionDevice(thinkpad));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, QStringLiteral("Remove device?"));
    EXPECT_EQ(asked[0].text,
        QStringLiteral("\"ThinkPad (linux)\" will be unlinked from the subscription. It can register again on the next VPN connection."));
    EXPECT_EQ(asked[0].confirmLabel, QStringLiteral("Remove"));
    EXPECT_EQ(asked[0].cancelLabel, QStringLiteral("Cancel"));
    EXPECT_TRUE(asked[0].destructive);
    // Declining the question must leave the panel untouched.
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/devices/delete")), 0);

    HttpAnswer removed = HttpAnswer::json("{}");
    // The slow answer keeps the removal under way long enough for the busy state to be looked at.
    removed.delayMs = 300;
    panel.setAnswer(QStringLiteral("/api/client/devices/delete"), removed);
    confirmWith(true);
    panel.clearRequests();
    bool done = false;
    // The lambda captures nothing: the device is copied into the coroutine frame, so it outlives
    // the call that started it. The flag is a reference, so the test waits for it before leaving
    // the scope.
    auto unlink = [](MainShellState *shell, SubscriptionDevice device, bool &done) -> QCoro::Task<void> {
        co_await shell->_confirmDeleteSubscriptionDevice(device);
        done = true;
    };
    runDetached(unlink(shell.get(), thinkpad, done), "unlink");
    ASSERT_TRUE(waitUntil([&] { return shell->account._deletingDeviceHwid.has_value(); }));
    // Meanwhile every button waits and the row shows its spinner.
    const Devices41Content during = shell->_buildDevices41Content();
    EXPECT_TRUE(during.busy);
    EXPECT_EQ(during.rows[1].toMap()[QStringLiteral("deleting")], true);
    EXPECT_EQ(during.rows[0].toMap()[QStringLiteral("deleting")], false);
    ASSERT_TRUE(waitUntil([&] { return done; }));

    const QList<ReceivedRequest> sent = panel.requests();
    // Exactly the removal and then the reload, in that order; the question before them sends
    // nothing.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].path, QStringLiteral("/api/client/devices/delete"));
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"hwid":"h2"})");
    EXPECT_EQ(sent[1].path, QStringLiteral("/api/client/devices"));
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("Device removed"));
    // Must be cleared on success, and after the failure below too, or the page would stay busy and
    // its buttons blocked.
    EXPECT_FALSE(shell->account._deletingDeviceHwid);

    // A failure whose message is blank shows the short error text; the list is not reloaded.
    panel.setAnswer(QStringLiteral("/api/client/devices/delete"), HttpAnswer::json(R"({"message":"   "})", 500));
    panel.clearRequests();
    // Confirmations are still answered with yes, so this attempt goes as far as the request and
    // fails there.
    runTask(shell->_confirmDeleteSubscriptionDevice(thinkpad));
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/devices")), 0);
    EXPECT_EQ(AppUserBanners::instance().kind(), int(AppUserMessageKind::error));
    EXPECT_FALSE(AppUserBanners::instance().text().trimmed().isEmpty());
    // The device's identifier must not leak into the text shown to the user.
    EXPECT_FALSE(AppUserBanners::instance().text().contains(QStringLiteral("h2")));
    EXPECT_FALSE(shell->account._deletingDeviceHwid);
}

TEST(AccountTextsTest, HeaderTextsAndDeviceTitles)
{
    EXPECT_EQ(MainShellState::_decodeHeaderString(QStringLiteral("base64:SGVsbG8=")), QStringLiteral("Hello"));
    EXPECT_EQ(MainShellState::_decodeHeaderString(std::nullopt), QString());
    EXPECT_EQ(MainShellState::_decodeHeaderString(QStringLiteral("plain")), QStringLiteral("plain"));
    // Text that cannot be decoded comes back as it was, prefix included, so a bad header is
    // neither an error nor an empty string.
    EXPECT_EQ(MainShellState::_decodeHeaderString(QStringLiteral("base64:not base64!")), QStringLiteral("base64:not base64!"));
    EXPECT_EQ(MainShellState::_decodeHeaderString(QStringLiteral("base64:/w==")), QStringLiteral("base64:/w==")) << "not UTF-8";
    EXPECT_EQ(MainShellState::_decodeHeaderString(QStringLiteral("base64:0J/RgNC40LLQtdGC")), QStringLiteral("Привет"));

    struct Case {
        std::optional<QString> name;
        QString model;
        QString platform;
        QString title;
    };
    // The order of choice is the name, then the model with the platform in brackets, then
    // whichever of the two is there, then the generic word. Values are trimmed first, so a name of
    // blanks counts as none.
    const QList<Case> cases {
        {QStringLiteral(" Laptop "), QStringLiteral("X1"), QStringLiteral("linux"), QStringLiteral("Laptop")},
        {QStringLiteral("  "), QStringLiteral(" X1 "), QStringLiteral(" linux "), QStringLiteral("X1 (linux)")},
        {std::nullopt, QString(), QStringLiteral("windows"), QStringLiteral("windows")},
        {std::nullopt, QStringLiteral("Pixel"), QString(), QStringLiteral("Pixel")},
        {std::nullopt, QString(), QString(), QStringLiteral("Device")},
    };
    for (const Case &c : cases) {
        SubscriptionDevice device;
        device.name = c.name;
        device.deviceModel = c.model;
        device.platform = c.platform;
        EXPECT_EQ(devicePrimaryLine(device, false), c.title);
    }
    EXPECT_EQ(devicePrimaryLine(SubscriptionDevice {}, true), QStringLiteral("Устройство"));
    EXPECT_EQ(deviceDateLine(std::nullopt), QStringLiteral("—"));
    // The year is padded to four digits, so 987 shows as 0987. The time is made as local time, so
    // no conversion shifts it.
    const QDateTime early(QDate(987, 1, 2), QTime(3, 4), Qt::LocalTime);
    EXPECT_EQ(deviceDateLine(early), QStringLiteral("02.01.0987 03:04"));
}

TEST(AccountTextsTest, DevicePageStates)
{
    Devices41Inputs in;
    // A total of 0 is a loaded, empty list and gets its caption; an unset total gives no caption
    // at all.
    in.total = 0;
    Devices41Content empty = buildDevices41Content(in);
    EXPECT_EQ(empty.totalText, QStringLiteral("Connected devices: 0"));
    EXPECT_TRUE(empty.showEmpty);
    in.loading = true;
    EXPECT_FALSE(buildDevices41Content(in).showEmpty) << "no empty caption while loading";
    EXPECT_TRUE(buildDevices41Content(in).busy);
    in = {};
    EXPECT_TRUE(buildDevices41Content(in).totalText.isEmpty()) << "no total before a list was loaded";
    in.russian = true;
    in.errorText = QStringLiteral("нет сети");
    SubscriptionDevice listed;
    listed.hwid = QStringLiteral("h");
    // A device is listed on purpose: with an error set the page shows neither the row nor the
    // empty caption, just the message.
    in.devices = {listed};
    const Devices41Content failed = buildDevices41Content(in);
    EXPECT_EQ(failed.errorText, QStringLiteral("Не удалось загрузить список: нет сети"));
    EXPECT_TRUE(failed.rows.isEmpty());
    EXPECT_FALSE(failed.showEmpty);
}

} // namespace
} // namespace mirvo::test
