// The v4.1 screens' side of the shell controller: the model it builds for each state (written
// as the JSON the screens' property names give), the model and actions as QML reaches them, the
// power flow with its refresh of an expired subscription, the pending subscription, and the
// refusal of refreshed data the screens cannot use.
#include "data/app_preferences.h"
#include "data/multi_subscription_cache.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/tunnel_failure_text.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/shell/shell41_actions.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "shell/system_log_lines.h"
#include "shell/ui41_fixture.h"
#include "support/run_task.h"

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>

namespace mirvo::test {
namespace {

// The model as the screens read it: every property by its QML name, gadgets nested, absent
// values as null.
Json gadgetJson(const QMetaObject &meta, const void *gadget);

// Works in turn with gadgetJson below, each calling the other for nested gadgets. The order of the
// tests counts: an invalid QVariant has no type to look into, so it becomes null first, then
// gadgets are opened up, and only what is left is converted by its type id.
Json variantJson(const QVariant &value)
{
    if (!value.isValid())
        return nullptr;
    // A registered gadget has a type id given at run time, which no case label can name. Without
    // this branch it would fall to the default case and come out as text, usually an empty string,
    // instead of an object.
    if (const QMetaObject *meta = value.metaType().metaObject(); meta && (value.metaType().flags() & QMetaType::IsGadget))
        return gadgetJson(*meta, value.constData());
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QDateTime:
        // Brought to UTC with milliseconds so that the text is the same in any time zone. The
        // expected text of connectedSince is written in the same format from a UTC time, which
        // makes the two comparable as strings.
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString();
    default:
        return value.toString().toStdString();
    }
}

Json gadgetJson(const QMetaObject &meta, const void *gadget)
{
    Json json = Json::object();
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        json[property.name()] = variantJson(property.readOnGadget(gadget));
    }
    return json;
}

Json modelJson(const Shell41Model &model)
{
    return gadgetJson(Shell41Model::staticMetaObject, &model);
}

// The steps share one shell and build on each other, so their order counts. They write the shell's
// fields directly and ask for the model straight after, which shows that _ui41Model works the
// state out from the fields at the time of the call.
TEST_F(Ui41ShellTest, TheModelOfEachState)
{
    Json m = modelJson(shell->_ui41Model());
    EXPECT_EQ(m["state"], "nosub");
    EXPECT_EQ(m["subSummary"], Json({{"status", "none"}, {"until", nullptr}}));
    EXPECT_EQ(m["subRow"]["info"], nullptr);
    EXPECT_EQ(m["memText"], nullptr);
    EXPECT_EQ(m["pingText"], "—");
    EXPECT_EQ(m["pingLevel"], "normal");
    EXPECT_EQ(m["copy"]["label"], "Subscription");

    // A: current, but without a mobile panel balancer; B usable: B is primary, A alone is not.
    const auto onlyRegular = parse(subscriptionBody(false), future);
    store({entry("A", "http://a.example/sub", onlyRegular), entry("B", "", valid)}, QStringLiteral("A"));
    m = modelJson(shell->_ui41Model());
    EXPECT_EQ(m["state"], "off");
    EXPECT_EQ(m["subSummary"]["status"], "active");
    EXPECT_EQ(m["subRow"]["link"], "http://a.example/sub") << "the primary has no link: the first stored one";
    EXPECT_EQ(m["subRow"]["info"]["usedBytes"], 3072);
    EXPECT_EQ(shell->_ui41PrimaryEntry()->id, QStringLiteral("B"));
    // One subscription is stored and current here, yet the state is "nosub": what counts is
    // whether one is usable, not how many are stored.
    store({entry("A", "", onlyRegular)}, QStringLiteral("A"));
    EXPECT_EQ(modelJson(shell->_ui41Model())["state"], "nosub");

    // An error text of blanks only is no error.
    store({entry("B", "", valid)}, std::nullopt);
    // Three blanks trim to nothing, and the trailing blank of the next text is gone from copy.sub,
    // so the model trims the error before it judges and shows it.
    shell->conn._lastError = QStringLiteral("   ");
    EXPECT_EQ(modelJson(shell->_ui41Model())["state"], "off");
    shell->conn._lastError = QStringLiteral("Tunnel did not start ");
    m = modelJson(shell->_ui41Model());
    EXPECT_EQ(m["state"], "error");
    EXPECT_EQ(m["copy"]["sub"], "Tunnel did not start");
    shell->conn._lastError.reset();

    // Connected; then a ping sweep while connected; then disconnecting.
    const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-90);
    shell->conn._vpnConnected = true;
    shell->conn._vpnConnectedSince = since;
    // Pings are looked up by the trimmed raw text of the server, so the key is trimmed here too.
    // The dereference relies on store having selected a server. 640 then reads as "640 ms" at
    // level "warn".
    shell->pings._pingMsByRaw.insert(shell->subs._selectedServerRaw->trimmed(), 640);
    shell->settings._vpnConnectionCheckIntervalSec = 0;
    m = modelJson(shell->_ui41Model());
    EXPECT_EQ(m["state"], "on");
    EXPECT_EQ(m["connectedSince"], since.toString(Qt::ISODateWithMs).toStdString());
    EXPECT_EQ(m["memText"], "—") << "connected before the first memory reading";
    EXPECT_EQ(m["pingText"], "640 ms");
    EXPECT_EQ(m["pingLevel"], "warn");
    EXPECT_EQ(m["internetOk"], nullptr) << "the probe is off";
    EXPECT_TRUE(Speedtest41FlagGuard::seen());
    shell->conn._tunnelRamWorkingSetText = QStringLiteral("42");
    EXPECT_EQ(modelJson(shell->_ui41Model())["memText"], "42 MB");

    // _vpnConnected is still true, so this shows that a running ping sweep takes precedence over
    // it: the state is "connecting", and the connected time and the memory are withheld. The 3
    // elapsed seconds go into busyText.
    shell->pings._subPingRunning.insert(QStringLiteral("B"), true);
    shell->pings._pingElapsedSec = 3;
    m = modelJson(shell->_ui41Model());
    EXPECT_EQ(m["state"], "connecting");
    EXPECT_EQ(m["connectedSince"], nullptr);
    EXPECT_EQ(m["busyText"], "Ping (3 s)");
    EXPECT_EQ(m["memText"], nullptr);
    shell->pings._subPingRunning.clear();

    shell->conn._vpnDisconnecting = true;
    EXPECT_EQ(modelJson(shell->_ui41Model())["state"], "disconnecting");
}

// An error is said in the language of the screens when they show it, not in the one it was first
// said in; a refusal only the administrator can change is acknowledged with "OK", which leaves
// Home off. Words another error wrote over it are never said again.
TEST_F(Ui41ShellTest, AnErrorIsSaidInTheLanguageInForceAndARefusalIsOnlyAcknowledged)
{
    store({entry("B", "", valid)}, std::nullopt);
    // Given to the shell as a function of the language, not as finished text. This is what lets
    // the model say the same error again in another language.
    const auto said = [](bool russian) {
        return tunnelFailureText(QStringLiteral("helper words"), corelib::CoreErrorCode::CallerNotAllowed, russian);
    };
    shell->setState([&] { shell->_setLastError(said, corelib::CoreErrorCode::CallerNotAllowed); });
    Shell41Model home = shell->_ui41Model();
    EXPECT_EQ(home.state, Home41State::error);
    EXPECT_EQ(home.errorText, said(false));
    EXPECT_TRUE(home.errorAsksAdministrator);
    EXPECT_EQ(home.copy.act, Home41Act::dismiss);

    // The language is set for the whole process, so Russian is in force only while the model is
    // built, and English is put back before the checks. The error is not set again in between, so
    // the Russian words can only come from the function kept with it.
    AppL10n::install(std::make_shared<AppL10nRu>());
    home = shell->_ui41Model();
    AppL10n::install(std::make_shared<AppL10nEn>());
    EXPECT_EQ(home.errorText, said(true)) << "the Russian window says it in Russian";
    EXPECT_EQ(home.copy.sub, said(true));
    EXPECT_EQ(home.copy.main, QStringLiteral("Не удалось подключиться"));

    Shell41Actions actions;
    actions.setShell(shell.get());
    actions.onDismissError();
    home = shell->_ui41Model();
    EXPECT_EQ(home.state, Home41State::off);
    EXPECT_EQ(home.errorText, std::nullopt);

    // Another error written over the words is shown as written, with the usual ways out.
    shell->setState([&] { shell->_setLastError(said, corelib::CoreErrorCode::CallerNotAllowed); });
    // Only the text is replaced; the function and the code given to _setLastError just before are
    // not touched. The model has to notice that the text is no longer theirs, or it would say the
    // old words and keep the dismiss action.
    shell->conn._lastError = QStringLiteral("Status: gone");
    home = shell->_ui41Model();
    EXPECT_EQ(home.errorText, QStringLiteral("Status: gone"));
    EXPECT_FALSE(home.errorAsksAdministrator);
    EXPECT_EQ(home.copy.act, Home41Act::retry);
}

// Which refusals only the administrator (or an install) can change, so that Home offers no retry:
// a TUN device that lets only its owner in is one; a right the helper lacks is mended by a new
// install, which Home's retry after it reaches.
TEST_F(Ui41ShellTest, OnlyTheAdministratorsRefusalsAreAcknowledgedInsteadOfRetried)
{
    using corelib::CoreErrorCode;
    store({entry("B", "", valid)}, std::nullopt);
    const struct {
        CoreErrorCode code;
        bool asksAdministrator;
    } cases[] = {
        {CoreErrorCode::CallerNotAllowed, true},
        {CoreErrorCode::CoreLibraryRefused, true},
        {CoreErrorCode::TunDeviceRestricted, true},
        {CoreErrorCode::TunDenied, false},
        {CoreErrorCode::TunDeviceMissing, false},
        {CoreErrorCode::TunSetupFailed, false},
    };
    for (const auto &c : cases) {
        const std::string_view name = corelib::coreErrorCodeName(c.code);
        shell->setState([&] {
            // The code is captured by value because the shell keeps the function after this call,
            // while c and the table end with the test body.
            shell->_setLastError(
                [code = c.code](bool russian) { return tunnelFailureText(QStringLiteral("words"), code, russian); },
                c.code);
        });
        const Shell41Model home = shell->_ui41Model();
        EXPECT_EQ(home.errorAsksAdministrator, c.asksAdministrator) << name;
        EXPECT_EQ(home.copy.act, c.asksAdministrator ? Home41Act::dismiss : Home41Act::retry) << name;
    }
}

TEST_F(Ui41ShellTest, QmlReadsTheModelAndCallsTheActions)
{
    store({entry("B", "", valid)}, std::nullopt);
    Ui41Host &host = Ui41Host::instance();
    // The host is one instance for the whole process, so the shell attached here is detached at
    // the end of the test; otherwise the host would go on to the next test with it.
    host.attach(shell.get());
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    // The bindings read the nested gadgets by their QML paths. An absent value reaches QML as
    // undefined, hence the === undefined for connectedSince, where modelJson above gives null. The
    // function pickManual passes "auto".
    component.setData(R"(import QtQuick
import Mirvo
QtObject {
    property bool ready: Ui41Host.ready
    property string state: Ui41Host.model.state
    property string button: Ui41Host.model.copy.buttonLabel
    property int servers: Ui41Host.model.subRow.info.serverCount
    property var until: Ui41Host.model.subSummary.until
    property bool noExit: Ui41Host.model.connectedSince === undefined
    function pickManual() { Ui41Host.actions.onServerMode("auto") }
})",
        QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_TRUE(object->property("ready").toBool());
    EXPECT_EQ(object->property("state").toString(), QStringLiteral("off"));
    EXPECT_EQ(object->property("button").toString(), QStringLiteral("VPN is off. Connect"));
    EXPECT_EQ(object->property("servers").toInt(), 0) << "balancer records are not servers";
    EXPECT_EQ(object->property("until").toDateTime().toSecsSinceEpoch(), future.toSecsSinceEpoch());
    EXPECT_TRUE(object->property("noExit").toBool());

    // A change of the shell reaches the bindings after the burst of changes.
    shell->setState([this] { shell->conn._vpnDisconnecting = true; });
    EXPECT_TRUE(waitUntil([&] { return object->property("state").toString() == u"disconnecting"; }));
    shell->setState([this] { shell->conn._vpnDisconnecting = false; });

    QMetaObject::invokeMethod(object.get(), "pickManual");
    EXPECT_TRUE(waitUntil([&] { return shell->settings._smartVpnButtonMode == SmartVpnButtonMode::auto_; }));
    EXPECT_EQ(systemLogLinesContaining("Server mode: manual -> auto source=home vpn=off"), 1);
    host.detach(shell.get());
    EXPECT_FALSE(host.ready());
}

TEST_F(Ui41ShellTest, AnExpiredPrimaryStillExpiredAfterItsRefreshOpensTheRenewPage)
{
    // The refresh itself succeeds, but the header repeats a date in the past. The flow thus hears
    // from the host that the subscription has expired, and does not go by the stored date alone.
    panel.setAnswer(QStringLiteral("/sub"),
        HttpAnswer::json(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(past)));
    store({entry("B", panel.url(QStringLiteral("/sub")), expired)}, QStringLiteral("B"));
    const PreciseTime before = stored("B")->fetchedAt;
    int renewals = 0;
    QObject::connect(shell.get(), &MainShellState::ui41RenewRequested, [&renewals] { ++renewals; });

    shell->_ui41PowerManual();
    // _ui41PowerManual returns while the refresh is still under way. The checking state is already
    // set by then, before the event loop runs again, so the button can say at once that it is
    // busy.
    EXPECT_TRUE(shell->_ui41Model().checkingSub);
    EXPECT_EQ(shell->_ui41Model().copy.buttonLabel, QStringLiteral("Checking the subscription. Please wait"));
    ASSERT_TRUE(waitUntil([&] { return !shell->ui41._ui41PowerRunning; }));
    EXPECT_EQ(renewals, 1);
    EXPECT_GT(stored("B")->fetchedAt.toEpochMicros(), before.toEpochMicros());
    // Zero connects right after the flow would prove little, so the event loop gets 200 ms in
    // which a connect still queued would be counted.
    spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(prompts->connects, 0) << "no connect with an expired subscription";
    EXPECT_FALSE(shell->ui41._ui41PowerChecking);
}

TEST_F(Ui41ShellTest, ARefreshThatOutlastsThePressIsRetiredAndItsResultDropped)
{
    // The flow waits 300 ms for the refresh, while the answer takes 1500 ms. The press therefore
    // goes on with the old data at about 300 ms, and the answer comes in some 1200 ms later.
    shell->ui41._ui41PowerRefreshLimit = std::chrono::milliseconds(300);
    HttpAnswer late = HttpAnswer::json(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(future));
    late.delayMs = 1500;
    panel.setAnswer(QStringLiteral("/sub"), late);
    store({entry("B", panel.url(QStringLiteral("/sub")), expired)}, QStringLiteral("B"));
    // A copy, because stored gives a pointer: read through it, the entry at the end could be
    // compared with itself.
    const SubscriptionEntry before = *stored("B");

    shell->_ui41PowerManual();
    shell->_ui41PowerManual(); // ignored while the flow runs
    // Unlike in the test above, the press ends in a connect: a refresh that did not answer in time
    // has not confirmed that the subscription expired.
    ASSERT_TRUE(waitUntil([&] { return prompts->connects > 0; }));
    EXPECT_FALSE(shell->subs._subRefreshInFlight.contains(QStringLiteral("B")));
    ASSERT_TRUE(waitUntil([&] { return panel.requestCount(QStringLiteral("/sub")) == 1; }));
    // Longer than the 1500 ms of the answer, so it has arrived before the checks. It carries a
    // date in the future, so the entry would differ if the answer were stored.
    spinEventLoop(std::chrono::milliseconds(2000));
    EXPECT_EQ(prompts->connects, 1);
    EXPECT_EQ(*stored("B"), before) << "the late result is not stored";
}

TEST_F(Ui41ShellTest, ASubscriptionChosenWhileConnectedWaitsForThePressAfterTheDisconnect)
{
    store({entry("A", "", valid), entry("B", "", valid)}, QStringLiteral("A"));
    tunnel->running = true;
    shell->conn._vpnConnected = true;
    AppPreferences prefs;

    runTask(shell->_ui41MakeCurrent(QStringLiteral("B")));
    EXPECT_EQ(shell->subs._currentSubscriptionId, QStringLiteral("A"));
    EXPECT_EQ(runTask(prefs.getUi41PendingCurrentSub()), QStringLiteral("B"));

    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return !shell->conn._vpnConnected && !shell->conn._vpnDisconnecting; }));
    EXPECT_EQ(systemLogLinesContaining("User turned VPN off."), 1);
    EXPECT_EQ(shell->subs._currentSubscriptionId, QStringLiteral("A"));
    EXPECT_EQ(shell->subs._ui41PendingSubId, QStringLiteral("B"));

    // A press while the flow runs is ignored, so the next one has to wait until the flow that
    // disconnected has ended, and not just until the VPN is off.
    ASSERT_TRUE(waitUntil([&] { return !shell->ui41._ui41PowerRunning; }));
    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return prompts->connects == 1; }));
    EXPECT_EQ(shell->subs._currentSubscriptionId, QStringLiteral("B"));
    EXPECT_EQ(shell->subs._ui41PendingSubId, std::nullopt);
    EXPECT_EQ(runTask(prefs.getUi41PendingCurrentSub()), std::nullopt);

    // A pending subscription that is gone is forgotten at the next press.
    shell->_ui41SetPending(QStringLiteral("deleted"));
    ASSERT_TRUE(waitUntil([&] { return !shell->ui41._ui41PowerRunning; }));
    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return prompts->connects == 2; }));
    EXPECT_EQ(shell->subs._ui41PendingSubId, std::nullopt);
    EXPECT_EQ(shell->subs._currentSubscriptionId, QStringLiteral("B"));
}

// An error that asks for another server leads to the server list (the power button too) and is
// never retried on the same server; another error keeps Retry beside the list; a change of mode
// or of server takes the stale words away.
TEST_F(Ui41ShellTest, AnErrorAskingForAnotherServerLeadsToTheListAndAChangeClearsIt)
{
    const ParsedSubscription plain
        = SubscriptionParser().parse({}, QStringLiteral("vless://0b6f3f8e-43a1-4c1e-9a43-5e3d2c1b0a43@203.0.113.7:443#Other"));
    store({entry("B", "", valid), entry("C", "", plain)}, QStringLiteral("B"));
    const QString refusal = QStringLiteral(
        R"(Bad state: unsupported by this core: settings.servers[0].method "2022-blake3-aes-128-gcm" in outbound "proxy")");
    // Sets what a failed start leaves behind: the raw error, its code and the words made from
    // both. The three have to agree, since the offer of another server holds only while _lastError
    // is the text of that start error.
    const auto failWith = [&](const QString &message) {
        shell->setState([&] {
            shell->conn._tunnelStartError = message;
            shell->conn._tunnelStartCode = corelib::CoreErrorCode::UnsupportedByServer;
            shell->conn._lastError = tunnelFailureText(message, corelib::CoreErrorCode::UnsupportedByServer, false);
        });
    };
    failWith(refusal);
    Shell41Model home = shell->_ui41Model();
    EXPECT_EQ(home.state, Home41State::error);
    EXPECT_TRUE(home.copy.sub.endsWith(u"Choose another server.")) << home.copy.sub.toStdString();
    EXPECT_EQ(home.copy.act, Home41Act::pickOther);
    shell->_ui41PowerManual();
    EXPECT_EQ(shell->_shell41Nav->top(), Sub41::servers);
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(prompts->connects, 0) << "the same server is not tried again";

    // Words of another failure than the start error's keep Retry.
    shell->_shell41Nav->back();
    // Only the words change; the start error and its UnsupportedByServer code are still set, so
    // this shows that the code alone does not lead to the list.
    shell->setState([&] { shell->conn._lastError = QStringLiteral("Tunnel did not start"); });
    EXPECT_EQ(shell->_ui41Model().copy.act, Home41Act::retry);

    // Switching the mode, or picking another server, leaves the words of the old start behind.
    failWith(refusal);
    runTask(shell->_ui41SetServerMode(ServerMode41::auto_));
    EXPECT_EQ(shell->_ui41Model().state, Home41State::off);
    // Manual again, and the error set anew after it, so that only the pick of a server below can
    // be what clears the words.
    runTask(shell->_ui41SetServerMode(ServerMode41::manual));
    failWith(refusal);
    runTask(shell->_selectServer(plain.servers.first().raw));
    EXPECT_EQ(shell->_ui41Model().state, Home41State::off);
    EXPECT_EQ(shell->subs._selectedServerRaw, plain.servers.first().raw);
}

TEST_F(Ui41ShellTest, RefreshedDataWithoutTheMobileBalancerIsRefusedAndTheStoredDataKept)
{
    // The answers are served in turn: the first refresh gets a good download without the mobile
    // balancer, the second, near the end, an error 500.
    panel.setAnswers(QStringLiteral("/sub"),
        {HttpAnswer::json(subscriptionBody(false)).withHeader("subscription-userinfo", userInfo(future)),
            HttpAnswer::text("gone", 500)});
    store({entry("B", panel.url(QStringLiteral("/sub")), valid)}, QStringLiteral("B"));
    const SubscriptionEntry before = *stored("B");

    EXPECT_FALSE(shell->_ui41AcceptRefresh(QStringLiteral("B"), valid, parse(subscriptionBody(false), future)));
    // The direct call may have left its mark on B. With the marks cleared here, the one found
    // after the refresh is that of the refresh itself.
    shell->subs._ui41KeptSubIds.clear();
    runTask(shell->_refreshSubscription(QStringLiteral("B"), false, false));
    const SubscriptionEntry *after = stored("B");
    EXPECT_EQ(after->parsed, before.parsed);
    // The content stays as it was, while the time has to be within 10e6 microseconds, that is 10
    // seconds, of now.
    EXPECT_NEAR(double(after->fetchedAt.toEpochMicros()), double(PreciseTime::now().toEpochMicros()), 10e6);
    EXPECT_TRUE(shell->subs._ui41KeptSubIds.contains(QStringLiteral("B")));
    EXPECT_TRUE(shell->_ui41Model().subRow.updateFailed);
    const QList<SubscriptionEntry> saved = runTask(shell->_subsCache->load());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().fetchedAt, after->fetchedAt);

    // A failed download of usable stored data marks it too; an accepted refresh clears the mark.
    shell->subs._ui41KeptSubIds.clear();
    runTask(shell->_refreshSubscription(QStringLiteral("B"), false, false));
    EXPECT_TRUE(shell->subs._ui41KeptSubIds.contains(QStringLiteral("B")));
    EXPECT_TRUE(shell->_ui41AcceptRefresh(QStringLiteral("B"), valid, valid));
    EXPECT_FALSE(shell->_ui41Model().subRow.updateFailed);
}

// A machine without the core library.
class CorelessTunnel : public StoppableTunnel {
public:
    bool prepare() const override { return false; }
};

TEST_F(Ui41ShellTest, WithoutTheCoreLibraryAConnectSaysTheCoreIsMissing)
{
    shell->_tunnel = std::make_unique<CorelessTunnel>();
    store({entry("B", "", valid)}, QStringLiteral("B"));
    // Accepted beforehand, as a connect would otherwise stop at the disclosure and not get as far
    // as the core library.
    runTask(AppPreferences().setVpnProminentDisclosureAccepted());
    const QString missing = vpnCoreMissingText(false);
    for (const SmartVpnButtonMode mode : {SmartVpnButtonMode::auto_, SmartVpnButtonMode::regular}) {
        SCOPED_TRACE(mode == SmartVpnButtonMode::auto_ ? "auto" : "manual");
        // The first pass leaves its error and its banner behind. Without the two resets the second
        // could pass on those leftovers.
        shell->conn._lastError.reset();
        AppUserBanners::instance().dismiss();
        shell->settings._smartVpnButtonMode = mode;
        shell->_ui41PowerManual();
        ASSERT_TRUE(waitUntil([&] { return !shell->ui41._ui41PowerRunning; }));
        EXPECT_EQ(AppUserBanners::instance().text(), missing);
        const Json m = modelJson(shell->_ui41Model());
        EXPECT_EQ(m["state"], "error");
        EXPECT_EQ(m["copy"]["main"], "Could not connect");
        EXPECT_EQ(m["copy"]["sub"], missing.toStdString());
        EXPECT_FALSE(shell->conn._vpnConnected);
    }
}

} // namespace
} // namespace mirvo::test
