/*
 * Exercises calls and answers over a MethodChannel between the two BinaryMessenger ends, with the
 * fixture's tests run once per direction. A server channel installs either a coroutine handler or
 * a plain handler that is given a MethodResult; a client channel of the same name on the opposite
 * messenger calls it. The call helper folds values and exceptions into an Outcome that can be
 * compared. Delivery is asynchronous, so results can be looked at only after runTask or waitUntil
 * has let the event loop run.
 */
#include "engine/method_channel.h"

#include "engine/standard_message_codec.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QPoint>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace mirvo;
using namespace std::chrono_literals;
using mirvo::test::runTask;
using mirvo::test::waitUntil;

namespace {

const QString kChannel = QStringLiteral("test/channel");

// The two ends of the message layer; every behaviour must hold with either one serving.
struct Direction {
    const char *name;
    // Held as functions, so building the constants below does not touch a messenger; app() and
    // platform() are called when a fixture is built.
    BinaryMessenger &(*server)();
    BinaryMessenger &(*client)();
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Direction; without it a failure would print the raw bytes of the parameter.
void PrintTo(const Direction &direction, std::ostream *os)
{
    *os << direction.name;
}

const Direction kAppServes {"AppServes", &BinaryMessenger::app, &BinaryMessenger::platform};
const Direction kRunnerServes {"RunnerServes", &BinaryMessenger::platform, &BinaryMessenger::app};

class MethodChannelTest : public ::testing::TestWithParam<Direction> {
protected:
    // The shared name on opposite messengers is what pairs the two channels. Members are destroyed
    // in reverse order, so the client goes before the server.
    MethodChannel server {kChannel, GetParam().server()};
    MethodChannel client {kChannel, GetParam().client()};
};

// What a caller saw: the value, or the kind and code of the exception.
struct Outcome {
    QString kind;
    QVariant value;
    QString code;
    QString message;
    QVariant details;
};

// Runs one call to its end and turns the two expected exception types into an Outcome; an
// exception of another type escapes to the test.
Outcome call(const MethodChannel &channel, const QString &method, const QVariant &arguments = {})
{
    try {
        return {QStringLiteral("success"), runTask(channel.invokeMethod(method, arguments)), {}, {}, {}};
    } catch (const PlatformException &e) {
        return {QStringLiteral("error"), {}, e.code, e.message, e.details};
    } catch (const MissingPluginException &) {
        return {QStringLiteral("missing"), {}, {}, {}, {}};
    }
}

// The call is taken by value so that it lives in the coroutine frame and stays valid while the
// coroutine is suspended, whatever the sender does with its own object.
QCoro::Task<QVariant> serveCoroutine(MethodCall call)
{
    if (call.method == QLatin1String("echo"))
        co_return call.arguments;
    if (call.method == QLatin1String("later")) {
        QTimer timer;
        timer.start(20ms);
        // The timer is a local of the coroutine frame, so it survives this suspension and is
        // destroyed when the coroutine ends.
        co_await timer;
        co_return QStringLiteral("done later");
    }
    if (call.method == QLatin1String("fail"))
        throw PlatformException(QStringLiteral("bad_thing"), QStringLiteral("it broke"),
            QVariantMap {{QStringLiteral("attempt"), qint64(2)}});
    if (call.method == QLatin1String("crash"))
        throw std::runtime_error("unexpected");
    // The handler itself succeeds here; it is the answer that cannot be encoded, and the caller
    // must still get an error with the code "error" rather than wait.
    if (call.method == QLatin1String("unsendable"))
        co_return QPoint(1, 2);
    // This exception reaches the caller as a missing plugin, not as an error: the "unknownMethod"
    // case below expects the kind "missing".
    throw NotImplementedError(call.method);
}

} // namespace

TEST_P(MethodChannelTest, CoroutineHandlerAnswers)
{
    server.setCoroutineHandler(serveCoroutine);
    const QVariantMap args {{QStringLiteral("list"), QVariantList {qint64(1), QByteArray("b")}}};
    const QVariantMap details {{QStringLiteral("attempt"), qint64(2)}};
    struct Case {
        const char *method;
        QVariant arguments;
        QString kind;
        QVariant value;
        QString code;
        QString message;
        QVariant details;
    };
    const Case cases[] = {
        {"echo", args, "success", args, {}, {}, {}},
        {"echo", {}, "success", {}, {}, {}, {}},
        {"later", {}, "success", QStringLiteral("done later"), {}, {}, {}},
        {"fail", {}, "error", {}, "bad_thing", "it broke", details},
        {"crash", {}, "error", {}, "error", "unexpected", {}},
        {"unsendable", {}, "error", {}, "error", {}, {}},
        {"unknownMethod", {}, "missing", {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        const Outcome o = call(client, QString::fromLatin1(c.method), c.arguments);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.value, c.value);
        EXPECT_EQ(o.code, c.code);
        // An empty expected message means that the text is not compared, as for "unsendable",
        // where only the kind, code and details are fixed.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(o.message, c.message);
        }
        EXPECT_EQ(o.details, c.details);
    }
}

TEST_P(MethodChannelTest, PlainHandlerAnswersLaterOnceAndNeverLeavesTheCallerWaiting)
{
    std::shared_ptr<MethodResult> parked;
    server.setMethodCallHandler([&](const MethodCall &call, std::shared_ptr<MethodResult> result) {
        if (call.method == QLatin1String("later")) {
            QTimer::singleShot(20ms, [result] { result->success(qint64(42)); });
        } else if (call.method == QLatin1String("twice")) {
            result->success(QStringLiteral("first"));
            // A result takes one answer. This second one is ignored, so the caller of "twice" sees
            // "first".
            result->error(QStringLiteral("second"));
        } else if (call.method == QLatin1String("park")) {
            parked = result;
        } else if (call.method == QLatin1String("worker")) {
            // A worker thread may answer; the caller still hears on the main thread.
            std::thread([result] { result->success(qint64(7)); }).detach();
        } else if (call.method == QLatin1String("throws")) {
            // An exception from a plain handler becomes an error answer with the code "error" and
            // the exception's what() as its message.
            throw std::runtime_error("handler threw");
        }
        // Anything else: the result is dropped unanswered.
    });

    EXPECT_EQ(call(client, QStringLiteral("later")).value, QVariant(qint64(42)));
    EXPECT_EQ(call(client, QStringLiteral("twice")).value, QVariant(QStringLiteral("first")));
    // The handler ran but let go of the last reference to its result without answering; that ends
    // the call as missing, so the caller does not hang.
    EXPECT_EQ(call(client, QStringLiteral("dropped")).kind, QStringLiteral("missing"));
    const Outcome threw = call(client, QStringLiteral("throws"));
    EXPECT_EQ(threw.code, QStringLiteral("error"));
    EXPECT_EQ(threw.message, QStringLiteral("handler threw"));

    QThread *answeredOn = nullptr;
    QVariant workerValue;
    // The callback form is used because it shows on which thread the answer is delivered, while
    // the result is answered from a detached thread.
    client.invokeMethod(QStringLiteral("worker"), {}, [&](const MethodResponse &r) {
        answeredOn = QThread::currentThread();
        workerValue = r.value;
    });
    ASSERT_TRUE(waitUntil([&] { return answeredOn != nullptr; }));
    EXPECT_EQ(answeredOn, QThread::currentThread());
    EXPECT_EQ(workerValue, QVariant(qint64(7)));

    // Parked results answer whenever their owner gets to it.
    bool parkedAnswered = false;
    client.invokeMethod(QStringLiteral("park"), {},
        [&](const MethodResponse &r) { parkedAnswered = r.kind == MethodResponse::Kind::Success; });
    // Waiting for the parked result proves that the handler has run, so the missing answer below
    // is due to the held result and not to a call still on its way.
    ASSERT_TRUE(waitUntil([&] { return bool(parked); }));
    EXPECT_FALSE(parkedAnswered);
    parked->success();
    parked.reset();
    EXPECT_TRUE(waitUntil([&] { return parkedAnswered; }));
}

TEST_P(MethodChannelTest, NobodyListeningIsAMissingPlugin)
{
    const MethodChannel elsewhere(QStringLiteral("test/nobody"), GetParam().client());
    EXPECT_EQ(call(elsewhere, QStringLiteral("anything")).kind, QStringLiteral("missing"));

    // A handler goes away with the channel object that installed it...
    auto shortLived = std::make_unique<MethodChannel>(QStringLiteral("test/short"), GetParam().server());
    shortLived->setCoroutineHandler(serveCoroutine);
    const MethodChannel shortClient(QStringLiteral("test/short"), GetParam().client());
    EXPECT_EQ(call(shortClient, QStringLiteral("echo"), true).value, QVariant(true));
    shortLived.reset();
    EXPECT_EQ(call(shortClient, QStringLiteral("echo"), true).kind, QStringLiteral("missing"));

    // ...but not when another object has installed its own since.
    auto first = std::make_unique<MethodChannel>(QStringLiteral("test/short"), GetParam().server());
    first->setCoroutineHandler(serveCoroutine);
    MethodChannel second(QStringLiteral("test/short"), GetParam().server());
    second.setCoroutineHandler(serveCoroutine);
    // Destroying the first channel may remove only its own handler. Removing whatever is
    // registered under the name would silence the second channel too.
    first.reset();
    EXPECT_EQ(call(shortClient, QStringLiteral("echo"), true).value, QVariant(true));
}

TEST_P(MethodChannelTest, ArgumentsOutsideTheStandardSetFailAtTheCaller)
{
    server.setCoroutineHandler(serveCoroutine);
    // The task form is run to bring the exception out, while the callback form below throws from
    // the call itself, even without a callback.
    EXPECT_THROW(runTask(client.invokeMethod(QStringLiteral("echo"), QPoint(1, 1))), MessageCodecError);
    EXPECT_THROW(client.invokeMethod(QStringLiteral("echo"), QPoint(1, 1), {}), MessageCodecError);
}

TEST_P(MethodChannelTest, CallsArriveAndAreAnsweredInOrderWithoutReentry)
{
    QStringList handled;
    server.setMethodCallHandler([&](const MethodCall &call, std::shared_ptr<MethodResult> result) {
        handled.append(call.method);
        result->success(call.method);
    });

    QStringList answered;
    for (int i = 0; i < 5; ++i) {
        client.invokeMethod(
            QString::number(i), {}, [&](const MethodResponse &r) { answered.append(r.value.toString()); });
        // Nothing runs inside the caller's stack: not the handler, not the answer.
        EXPECT_TRUE(handled.isEmpty());
        EXPECT_TRUE(answered.isEmpty());
    }
    // Only here does the event loop run. All five calls are already queued, so both lists show the
    // order of delivery.
    ASSERT_TRUE(waitUntil([&] { return answered.size() == 5; }));
    const QStringList expected {"0", "1", "2", "3", "4"};
    EXPECT_EQ(handled, expected);
    EXPECT_EQ(answered, expected);
}

// A handler calling back across the layer (the runner's tray sending "onTrayAction" while
// answering "updateTray") is not re-entered: the nested call waits until the handler returns.
TEST_P(MethodChannelTest, CallFromInsideAHandlerWaitsForTheHandlerToReturn)
{
    // This pair is the reverse path: its handler sits on the client's messenger and its sender on
    // the server's.
    MethodChannel callback(QStringLiteral("test/callback"), GetParam().client());
    MethodChannel callbackSender(QStringLiteral("test/callback"), GetParam().server());
    QStringList events;
    callback.setMethodCallHandler([&](const MethodCall &, std::shared_ptr<MethodResult> result) {
        events.append(QStringLiteral("nested handled"));
        result->success();
    });
    server.setMethodCallHandler([&](const MethodCall &, std::shared_ptr<MethodResult> result) {
        events.append(QStringLiteral("outer start"));
        // No callback is given, since only the moment at which the nested handler runs matters
        // here.
        callbackSender.invokeMethod(QStringLiteral("onTrayAction"), QStringLiteral("connect"), {});
        events.append(QStringLiteral("outer end"));
        result->success();
    });
    EXPECT_EQ(call(client, QStringLiteral("updateTray")).kind, QStringLiteral("success"));
    // The outer answer may reach the caller before the nested call is handled, so the third event
    // has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (QStringList {"outer start", "outer end", "nested handled"}));
}

// The generator gives each instance the direction's name; GoogleTest needs these names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothEnds, MethodChannelTest, ::testing::Values(kAppServes, kRunnerServes),
    [](const ::testing::TestParamInfo<Direction> &info) { return std::string(info.param.name); });
