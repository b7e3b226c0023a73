// The core library binding against builds of the scriptable double: where the library is found,
// how each group of exports binds, and how answers, refusals and malformed answers come back.
#include "core/base64.h"
#include "core/errors.h"
#include "native/xray/windows_xray_lib_bindings.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"

#include <thread>

#include <zlib.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

// The class adds nothing to the fixture. A test that needs another library calls useLibrary() and
// then tryLoad(), since a thread otherwise stays with the binding it has.
class CoreLibraryBindingTest : public CoreLibraryFixture { };

// Turns the message of a StateError into a text that can be compared. A call that throws nothing
// gives "(no state error)", so a missing refusal shows up as a mismatch. Exceptions of other types
// pass through, so malformed base64 at a start is checked with EXPECT_THROW instead.
std::string stateErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const StateError &e) {
        return e.message().toStdString();
    }
    return "(no state error)";
}

TEST_F(CoreLibraryBindingTest, LibraryBesideTheProgramWinsAndAMissingOneIsLookedForAgain)
{
    // Nothing beside the program and a variable naming a file not there yet.
    const QString later = path(QStringLiteral("later/libXray.so"));
    useLibrary(later);
    // While the named file is absent, the three questions have to agree: no path, no binding, not
    // available.
    EXPECT_EQ(WindowsXrayLibBindings::_defaultDllPath(), std::nullopt);
    EXPECT_EQ(WindowsXrayLibBindings::tryLoad(), nullptr);
    EXPECT_FALSE(WindowsXrayLibBindings::dllAvailable());

    // The file put in place afterwards is bound at the next call.
    QDir().mkpath(path(QStringLiteral("later")));
    ASSERT_TRUE(QFile::copy(coreDoublePath(QStringLiteral("XrayDoubleMinimal")), later));
    EXPECT_EQ(WindowsXrayLibBindings::_defaultDllPath(), later);
    // The null answer given earlier must not be remembered. Otherwise a library installed while
    // the program runs would stay unseen by this thread.
    const auto minimal = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(minimal, nullptr);
    EXPECT_EQ(WindowsXrayLibBindings::tryLoad(), minimal) << "the thread keeps its binding";

    // The core library beside the program is the network helper's and never loaded here; the
    // helper's client beside it is preferred to the variable. Blanks alone are no path.
    const QString beside = path(QStringLiteral("program/libXray.so"));
    ASSERT_TRUE(QFile::copy(coreDoublePath(QStringLiteral("XrayDouble")), beside));
    EXPECT_EQ(WindowsXrayLibBindings::_defaultDllPath(), later);
    const QString client = path(QStringLiteral("program/libmirvo_core_client.so"));
    // The client is copied together with the helper program, and the answer then moves from the
    // variable's file to the client.
    for (const char *file : {kCoreHelperClientFileName, kCoreHelperFileName})
        ASSERT_TRUE(QFile::copy(test::binPath(file), path(QStringLiteral("program/")) + QLatin1String(file)));
    EXPECT_EQ(WindowsXrayLibBindings::_defaultDllPath(), client);
    // All three files go, so that only the variable is left to answer. With the client still
    // there, the blank value below would never be looked at.
    for (const QString &file : {beside, client, path(QStringLiteral("program/mirvo_core_helper"))})
        QFile::remove(file);
    // Set directly to three spaces: the variable exists, yet it has to count as not set.
    qputenv(kCoreLibraryPathVariable, "   ");
    EXPECT_EQ(WindowsXrayLibBindings::_defaultDllPath(), std::nullopt);

    // A library without the core's exports is refused and not left loaded.
    Dl_info zlib {};
    // dladdr tells which file a loaded function came from and returns 0 when it cannot. This
    // yields a genuine shared library that has none of the core's exports, without shipping one
    // for the test.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&zlibVersion), &zlib), 0);
    const QString notACore = path(QStringLiteral("later/notacore.so"));
    ASSERT_TRUE(QFile::copy(QFile::decodeName(zlib.dli_fname), notACore));
    useLibrary(notACore);
    EXPECT_EQ(WindowsXrayLibBindings::tryLoad(), nullptr);
    // With RTLD_NOLOAD dlopen loads nothing and gives a handle only for a library already in the
    // process, so null shows that the refused one was closed. The copy matters here: the original
    // zlib stays loaded for this program and would give a handle in any case.
    EXPECT_EQ(dlopen(QFile::encodeName(notACore).constData(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(CoreLibraryBindingTest, AWorkerThreadBindsForItself)
{
    const auto mine = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(mine, nullptr);
    // Both bindings are held by shared pointers until the comparison. The worker's binding
    // therefore outlives its thread, and different addresses do mean two objects rather than one
    // address used again.
    std::shared_ptr<const WindowsXrayLibBindings> theirs;
    std::thread worker([&theirs] { theirs = WindowsXrayLibBindings::tryLoad(); });
    // The join comes before the read of theirs, which the worker writes without a lock.
    worker.join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
}

TEST_F(CoreLibraryBindingTest, OptionalGroupsBindWholeOrByTheirOrder)
{
    // Only the five required exports, no CGoFree: every operation still answers.
    useLibrary(coreDoublePath(QStringLiteral("XrayDoubleMinimal")));
    // Three libraries are bound in turn on this one thread. Each useLibrary() has to make the
    // following tryLoad() bind anew instead of returning the binding kept from before.
    const auto minimal = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(minimal, nullptr);
    EXPECT_NO_THROW(minimal->runFromJSON("{}", "/d", "/d/m"));
    EXPECT_NO_THROW(minimal->stop());
    EXPECT_EQ(minimal->pingDelayMs("/c.json", "/d", "socks5://127.0.0.1:1", 5, "http://x/"), 42);
    EXPECT_TRUE(minimal->xrayVersion().has_value());
    // Without its exports an optional operation answers in its own return type and throws nothing:
    // false for a switch, no value for a question, and for the heap profile a text that names the
    // missing export.
    EXPECT_FALSE(minimal->memoryApiAvailable());
    EXPECT_FALSE(minimal->setTunLimits());
    EXPECT_FALSE(minimal->setMemoryLimitMb(40));
    EXPECT_FALSE(minimal->forceGc());
    EXPECT_EQ(minimal->goMemoryDiag(), std::nullopt);
    EXPECT_EQ(minimal->mirvoCoreBuild(), std::nullopt);
    EXPECT_EQ(minimal->writeHeapProfile("/tmp/x"), "libXray.so without CGoWriteHeapProfile");
    EXPECT_EQ(minimal->tspuRawProbe(Json::object()), std::nullopt);
    EXPECT_FALSE(minimal->autoApiAvailable());
    EXPECT_EQ(minimal->mirvoSetUplink("wifi", "1"), std::nullopt);
    EXPECT_EQ(minimal->mirvoAutoState(), std::nullopt);
    EXPECT_EQ(minimal->speedtestStart("{}"), std::nullopt);
    EXPECT_FALSE(minimal->speedtestCancel());

    // Memory without its third export, TUN limits without the second, three of the four
    // automatic-mode exports, two of the three speed-test exports.
    const QString partialPath = coreDoublePath(QStringLiteral("XrayDoublePartial"));
    CoreDoubleScript script(partialPath);
    useLibrary(partialPath);
    const auto partial = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(partial, nullptr);
    // Memory binds by order. With the first two exports present, the diagnosis and the limit work
    // and only forceGc() fails, although memoryApiAvailable() asks for all three.
    EXPECT_FALSE(partial->memoryApiAvailable());
    EXPECT_EQ(partial->goMemoryDiag(), "heap_alloc=12.5MB");
    EXPECT_TRUE(partial->setMemoryLimitMb(40));
    EXPECT_FALSE(partial->forceGc());
    // The groups from here on are all or nothing: one missing export makes the whole group answer
    // as if none of it were there.
    EXPECT_FALSE(partial->setTunLimits());
    EXPECT_FALSE(partial->autoApiAvailable());
    EXPECT_EQ(partial->mirvoSetCheckUrl("a", "b"), std::nullopt);
    EXPECT_EQ(partial->speedtestStart("{}"), std::nullopt);
    EXPECT_EQ(partial->mirvoCoreBuild(), "double");
    // The recorded calls tell a group refused beforehand from one that was called and gave up
    // midway. setTunLimits() would return false either way, but a first limit already applied
    // would appear in this list.
    QStringList called;
    for (const Json &call : script.calls())
        called.append(fromStdString(call["export"].get<std::string>()));
    EXPECT_EQ(called, QStringList({"CGoGoMemoryDiag", "CGoSetMemoryLimitMB", "CGoMirvoCoreBuild"}))
        << "a group that is not whole is never called";

    // The full double: every group, TUN limits with their fixed values.
    const QString fullPath = coreDoublePath(QStringLiteral("XrayDouble"));
    CoreDoubleScript full(fullPath);
    useLibrary(fullPath);
    const auto all = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->memoryApiAvailable());
    EXPECT_TRUE(all->autoApiAvailable());
    EXPECT_TRUE(all->setTunLimits());
    // The two availability checks call no export, so the record holds just the three limits, one
    // number for each call and in the order of the calls.
    QList<Json> limits;
    for (const Json &call : full.calls())
        limits.append(call["args"]);
    EXPECT_EQ(limits, QList<Json>({4096, 2048, 4096}));
}

TEST_F(CoreLibraryBindingTest, AnswersRefusalsAndMalformedAnswers)
{
    // There is no useLibrary() here, so tryLoad() has to bind the very double this script steers;
    // otherwise the answers set below would never arrive.
    CoreDoubleScript script(coreDoublePath(QStringLiteral("XrayDouble")));
    const auto core = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(core, nullptr);
    const auto run = [&] { core->runFromJSON(R"({"a":1})", "/data", "/data/xray_geodata.mph.cache"); };

    // One scripted behaviour of the start export and the StateError message it has to lead to.
    struct StartCase {
        Json entry;
        std::string error;
    };
    // A refusal takes its message from "error" with the blanks around it trimmed, so " listen tcp:
    // address already in use " loses both ends. When that text is blank or missing, the
    // operation's name stands in. A null pointer and an empty text are both an empty response, and
    // "yes" is no success because only a boolean counts.
    const StartCase starts[] = {
        {{{"answer", {{"success", false}, {"error", "  "}}}}, "RunXrayFromJSON"},
        {{{"answer", {{"success", false}}}}, "RunXrayFromJSON"},
        {{{"answer", {{"success", false}, {"error", " listen tcp: address already in use "}}}},
            "listen tcp: address already in use"},
        {{{"null", true}}, "RunXrayFromJSON: empty response"},
        {{{"text", ""}}, "RunXrayFromJSON: empty response"},
        {{{"answer", {{"success", "yes"}}}}, "RunXrayFromJSON"},
    };
    for (const StartCase &c : starts) {
        script.set({{"CGoRunXrayFromJSON", c.entry}});
        EXPECT_EQ(stateErrorOf(run), c.error) << c.entry.dump();
    }
    // The text reaches the binding as it stands, so decoding fails before there is any envelope to
    // judge. That is a FormatException, kept apart from the StateError of a refusal.
    script.set({{"CGoRunXrayFromJSON", {{"text", "not base64!"}}}});
    EXPECT_THROW(run(), FormatException);
    // The empty response is worded alike for another export, with that operation's own name in
    // front.
    script.set({{"CGoStopXray", {{"null", true}}}});
    EXPECT_EQ(stateErrorOf([&] { core->stop(); }), "StopXray: empty response");

    // The start request carries the three texts.
    script.set(Json::object());
    EXPECT_NO_THROW(run());
    // The last call is taken because the cases above have already recorded starts of their own.
    // The configuration travels as one string inside the request, not as a nested object.
    const Json request = script.calls("CGoRunXrayFromJSON").last()["args"];
    EXPECT_EQ(request, Json({{"datDir", "/data"}, {"mphCachePath", "/data/xray_geodata.mph.cache"},
                           {"configJSON", R"({"a":1})"}}));

    // Latency: a fraction is cut, any refusal or malformed answer is no result.
    const auto ping = [&] { return core->pingDelayMs("/p.json", "/data", "socks5://127.0.0.1:10829", 5, "http://t/"); };
    // A start throws on a text that is not base64, while a ping turns the same fault into no
    // value, as "%%%" shows. The fraction is cut and not rounded: 123.9 gives 123.
    const std::pair<Json, std::optional<qint64>> pings[] = {
        {{{"answer", {{"success", true}, {"data", 123.9}}}}, 123},
        {{{"answer", {{"success", false}, {"error", "timeout"}}}}, std::nullopt},
        {{{"answer", {{"success", true}, {"data", "fast"}}}}, std::nullopt},
        {{{"text", "%%%"}}, std::nullopt},
    };
    for (const auto &[entry, expected] : pings) {
        script.set({{"CGoPing", entry}});
        EXPECT_EQ(ping(), expected) << entry.dump();
    }
    EXPECT_EQ(script.calls("CGoPing").last()["args"],
        Json({{"datDir", "/data"}, {"configPath", "/p.json"}, {"timeout", 5}, {"url", "http://t/"},
            {"proxy", "socks5://127.0.0.1:10829"}}));

    // Statistics are asked of the metrics listener; only a text answer counts.
    script.set({{"CGoQueryStats", {{"answers", Json::array({{{"success", true}, {"data", "{\"stats\":{}}"}},
                                                    {{"success", true}, {"data", Json::object()}}})}}}});
    // The scripted list is used up one answer per call. The same question therefore gives the text
    // first and then, when the data is an object, nothing.
    EXPECT_EQ(core->queryStatsRaw(40123), R"({"stats":{}})");
    EXPECT_EQ(core->queryStatsRaw(40123), std::nullopt);
    // The caller passes only the port; the binding builds the loopback address around it.
    EXPECT_EQ(script.calls("CGoQueryStats").first()["args"], "http://127.0.0.1:40123/debug/vars");

    // Plain JSON answers: only an object counts; the TSPU probes unwrap "data" objects only.
    script.set({{"CGoMirvoAutoState", {{"answer", Json::array({1, 2})}}},
        {"CGoMirvoCheckRoute", {{"answer", {{"ok", true}, {"ms", 80}}}}},
        {"CGoTspuRawProbe", {{"answer", {{"success", true}, {"data", "text"}}}}},
        {"CGoMirvoSetUplink", {{"answer", "uplink refused"}}}});
    // An array is valid JSON and still no result, since only an object is accepted.
    EXPECT_EQ(core->mirvoAutoState(), std::nullopt);
    // The object comes back whole, with its "ok" and "ms", and needs no "success" member.
    EXPECT_EQ(core->mirvoCheckRoute({{"tag", "p1"}}), Json({{"ok", true}, {"ms", 80}}));
    EXPECT_EQ(script.calls("CGoMirvoCheckRoute").last()["args"], Json({{"tag", "p1"}}));
    EXPECT_EQ(core->tspuRawProbe({{"host", "h"}}), std::nullopt);
    // No answer is scripted for this export, so the double's own is used. The status is read
    // straight from the result, which shows that the "data" object was unwrapped.
    EXPECT_EQ(core->tspuProxyProbe({{"host", "h"}}).value()["status"], 200);
    EXPECT_EQ(core->mirvoSetUplink("wifi", "eth0"), "uplink refused");
    EXPECT_EQ(script.calls("CGoMirvoSetUplink").last()["args"], Json::array({"wifi", "eth0"}));
    EXPECT_EQ(core->mirvoSetCheckUrl("http://a/", ""), "") << "an empty answer means accepted";

    // Version: the raw envelope, unwrapped by the caller.
    const auto version = core->xrayVersion();
    ASSERT_TRUE(version.has_value());
    // The binding hands the version on still encoded, so the test has to decode it before the
    // envelope can be read.
    EXPECT_EQ(base64DecodeStrict(*version), R"({"success":true,"data":"0.0.0-double"})");
}

TEST_F(CoreLibraryBindingTest, NativeStringsAreReadAndReleased)
{
    // A static counter lets the lambda do without a capture, and only a lambda without one
    // converts to a plain function pointer.
    static int released = 0;
    const auto release = [](char *p) {
        ++released;
        // strdup allocates with malloc, so free is the matching release.
        std::free(p);
    };
    // A null pointer means no text. There is nothing to release, and the counter stays at 0.
    EXPECT_EQ(WindowsXrayLibBindings::readNativeString(nullptr, release), std::nullopt);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(WindowsXrayLibBindings::readNativeString(strdup("привет"), release), "привет");
    EXPECT_EQ(released, 1);
    // The bytes ff fe are not valid UTF-8. The release has to happen on the way out of the
    // exception too, or each malformed answer would leak.
    EXPECT_THROW(WindowsXrayLibBindings::readNativeString(strdup("\xff\xfe"), release), FormatException);
    EXPECT_EQ(released, 2) << "a malformed text is still released";
}

} // namespace
