// The start-up before the root app mounts: steps that fail or hang are skipped with their line,
// the language and theme fall back, and the root app puts its choices in force.
#include "app/app_startup.h"
#include "app/mirvo_app.h"

#include "core/client_identity.h"
#include "data/app_preferences.h"
#include "l10n/app_l10n.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "ui/theme41.h"

#include <QCoroSignal>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// A task that never answers, as a settings store stuck on a lock would.
WakeSignal g_never;
// Suspends on a signal that nothing in these tests emits. Ending in a throw instead of a co_return
// value lets one body serve both void and value results, and would make an unexpected wake-up
// visible.
template<typename T> QCoro::Task<T> neverAnswers()
{
    co_await qCoro(&g_never, &WakeSignal::woken);
    throw std::logic_error("woken");
}

// Gives a complete set of steps that succeed; a test then replaces just the ones it wants to fail
// or hang. The steps write to order and lines by reference, so both must outlive the run.
StartupSteps recordingSteps(QStringList &order, QStringList &lines)
{
    auto step = [&order](const char *name) {
        // A coroutine lambda reads its captures from the closure object, not from its own frame.
        // The closure kept in StartupSteps must therefore stay alive until the step has finished.
        return [&order, name]() -> QCoro::Task<void> {
            order.append(QString::fromLatin1(name));
            co_return;
        };
    };
    return StartupSteps {.logsVersionReset = step("logs"),
        .deviceId = step("device"),
        .tvMode = step("tv"),
        .clientIdentity = step("identity"),
        .devUserAgent = step("agent"),
        .readLocale = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("ru"); },
        .readThemeMode = []() -> QCoro::Task<ThemeMode> { co_return ThemeMode::dark; },
        .log = [&lines](const QString &line) { lines.append(line); },
        .stepLimit = 200ms};
}

} // namespace

TEST(AppStartupTest, StepsRunInOrderAndTheStoredChoicesAreRead)
{
    QStringList order, lines;
    // The temporary StartupSteps lives until the end of this full expression, and so until runTask
    // has returned.
    const StartupChoices choices = runTask(_startApp(recordingSteps(order, lines)));
    EXPECT_EQ(order, (QStringList {"logs", "device", "tv", "identity", "agent"}));
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(choices, (StartupChoices {AppLocale {"ru", {}}, ThemeMode::dark}));
}

// Covers both ways a step can go wrong: the device step throws and the identity step never
// finishes. Neither replacement records its name, so the expected order holds just the three
// untouched steps.
TEST(AppStartupTest, FailingAndHangingStepsAreSkippedAndTheNextStepRuns)
{
    QStringList order, lines;
    StartupSteps steps = recordingSteps(order, lines);
    steps.deviceId = []() -> QCoro::Task<void> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // is then kept in the task and rethrown to whoever awaits it, instead of escaping from the
        // call itself.
        throw std::runtime_error("secure store locked");
        co_return;
    };
    steps.clientIdentity = [] { return neverAnswers<void>(); };
    const StartupChoices choices = runTask(_startApp(steps));
    EXPECT_EQ(order, (QStringList {"logs", "tv", "agent"}));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.at(0), "startup: device id skipped: secure store locked");
    // For the step that hangs, only the start of the line is checked, so the wording of the
    // time-out stays free to change.
    EXPECT_TRUE(lines.at(1).startsWith("startup: client identity skipped: ")) << lines.at(1).toStdString();
    EXPECT_EQ(choices.initialThemeMode, ThemeMode::dark);
}

TEST(AppStartupTest, AStoreThatNeverAnswersMountsWithTheSystemLanguageAndTheme)
{
    QStringList order, lines;
    StartupSteps steps = recordingSteps(order, lines);
    steps.readLocale = [] { return neverAnswers<std::optional<QString>>(); };
    steps.readThemeMode = []() -> QCoro::Task<ThemeMode> {
        throw std::runtime_error("unreadable settings");
        co_return ThemeMode::dark;
    };
    QElapsedTimer clock;
    clock.start();
    const StartupChoices choices = runTask(_startApp(steps));
    // The bound lies below the 200 ms step limit, so a timer that fires slightly early does not
    // fail the test.
    EXPECT_GE(clock.elapsed(), 150) << "the locale is waited for up to its limit";
    EXPECT_EQ(choices, StartupChoices {});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).startsWith("startup: locale fallback: "));
    EXPECT_EQ(lines.at(1), "startup: theme mode fallback: unreadable settings");

    // Constructing the app is enough to put the fallback theme in force: the shared theme is read
    // below without any further call.
    MirvoApp app(choices, nullptr, nullptr, false);
    EXPECT_EQ(app.resolvedLocale(), resolveAppLocale(std::nullopt, systemPreferredLocale()));
    EXPECT_EQ(Theme41::instance().dark(), MirvoApp::systemPrefersDark());
}

TEST(AppStartupTest, StoredLanguageTextsAreNormalised)
{
    struct Case {
        std::optional<QString> stored;
        std::optional<AppLocale> expected;
    };
    // Spaces around a code are trimmed, and an empty text counts as no choice, just like a missing
    // one.
    const QList<Case> cases {
        {QStringLiteral("ru"), AppLocale {"ru", {}}},
        {QStringLiteral(" en "), AppLocale {"en", {}}},
        {QStringLiteral(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        QStringList order, lines;
        StartupSteps steps = recordingSteps(order, lines);
        steps.readLocale = [stored = c.stored]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(stored); };
        EXPECT_EQ(runTask(_startApp(steps)).initialLocale, c.expected) << c.stored.value_or("none").toStdString();
    }
}

TEST(MirvoAppTest, ThemeAndLanguageChangeAtOnceAndNoneFollowsTheSystem)
{
    MirvoApp app({AppLocale {"ru", {}}, ThemeMode::light}, nullptr, nullptr, false);
    int rebuilds = 0;
    // Connected after construction, so whatever the constructor does is not counted.
    QObject::connect(&app, &MirvoApp::rebuilt, [&] { ++rebuilds; });
    EXPECT_TRUE(AppL10n::of()->isRussian()) << "a stored Russian choice wins over the system language";
    EXPECT_FALSE(Theme41::instance().dark());

    app._onThemeModeChanged(ThemeMode::dark);
    EXPECT_TRUE(Theme41::instance().dark());
    EXPECT_EQ(app.themeMode(), ThemeMode::dark);

    app._onLocaleChange(std::nullopt);
    EXPECT_EQ(AppL10n::of()->localeName(), resolveAppLocale(std::nullopt, systemPreferredLocale()).languageCode);
    app._onLocaleChange(AppLocale {"de", {}});
    EXPECT_EQ(AppL10n::of()->localeName(), "en") << "a language the app does not speak shows English";
    // One rebuild for the theme change and one for each of the two language changes. The fallback
    // from German to English counts like any other change.
    EXPECT_EQ(rebuilds, 3);

    // All six combinations: the system's preference matters in system mode alone, and the two
    // fixed modes ignore it.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::system})
        for (bool systemDark : {false, true})
            EXPECT_EQ(themeModeIsDark(mode, systemDark), mode == ThemeMode::dark || (mode == ThemeMode::system && systemDark));
}

class StoredUserAgentTest : public TempDirFixture {
protected:
    void TearDown() override
    {
        // The user agent override is static state shared by the whole process; left in place, it
        // would leak into later tests.
        ClientIdentity::resetForTests();
        TempDirFixture::TearDown();
    }
};

TEST_F(StoredUserAgentTest, TheStoredDeveloperOverrideIsPutInForce)
{
    AppPreferences prefs;
    runTask(prefs.setDevUserAgentOverride(QStringLiteral("Stored/1")));
    runTask(applyStoredDevUserAgentOverride(prefs));
    EXPECT_EQ(ClientIdentity::userAgent(), QStringLiteral("Stored/1"));
    // The override from the first pass is still in force here, so the second pass shows that
    // applying an absent preference clears it rather than leaving it alone.
    runTask(prefs.setDevUserAgentOverride(std::nullopt));
    runTask(applyStoredDevUserAgentOverride(prefs));
    EXPECT_FALSE(ClientIdentity::hasDevUserAgentOverride());
}
