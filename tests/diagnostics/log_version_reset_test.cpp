#include "diagnostics/log_version_reset.h"

#include "core/device_info.h"
#include "data/settings_store.h"
#include "diagnostics/vpn_system_log.h"
#include "native/tunnel_channel.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace mirvo;
using test::runTask;

namespace {

TEST(LogResetDecisionTest, MarkerAndStoreDecide)
{
    const struct {
        bool hasKeys;
        std::optional<QString> marker;
        LogResetDecision expected;
    } cases[] = {
        {true, QStringLiteral("1.4.2+57"), LogResetDecision::sameVersion},
        {false, std::nullopt, LogResetDecision::firstInstall},
        {true, std::nullopt, LogResetDecision::versionChanged},
        {true, QStringLiteral("1.4.1+56"), LogResetDecision::versionChanged},
        {true, QStringLiteral("1.4.2"), LogResetDecision::versionChanged},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logResetDecision("1.4.2+57", c.hasKeys, c.marker), c.expected)
            << c.marker.value_or("none").toStdString();
}

class LogVersionResetTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        DeviceFacts facts = DeviceInfo::systemFacts();
        facts.packageVersion = "1.4.2";
        facts.buildNumber = "57";
        DeviceInfo::overrideFacts(facts);
    }
    void TearDown() override
    {
        DeviceInfo::resetOverride();
        VpnSystemLog::instance().clear();
        TempDirFixture::TearDown();
    }

    SettingsStore &store() { return SettingsStore::instance(); }
    std::optional<QString> marker() { return store().getString(LogVersionReset::kMarkerKey); }

    // A clear that answers `result` after `delay`, counting its calls.
    LogVersionResetOptions clearing(bool result, std::chrono::milliseconds delay = {})
    {
        auto calls = clearCalls;
        return {.clearAll = [calls, result, delay]() -> QCoro::Task<bool> {
            ++*calls;
            if (delay.count() > 0)
                co_await QCoro::sleepFor(delay);
            co_return bool(result);
        }};
    }

    std::shared_ptr<int> clearCalls = std::make_shared<int>(0);
};

TEST_F(LogVersionResetTest, ClearsOnceAfterAVersionChange)
{
    EXPECT_EQ(runTask(LogVersionReset::currentVersion()), "1.4.2+57");

    // A fresh installation: nothing to clear, the marker is stored.
    EXPECT_FALSE(runTask(LogVersionReset::runIfVersionChanged(clearing(true))));
    EXPECT_EQ(*clearCalls, 0);
    EXPECT_EQ(marker(), "1.4.2+57");

    // The same version again: nothing happens.
    EXPECT_FALSE(runTask(LogVersionReset::runIfVersionChanged(clearing(true))));
    EXPECT_EQ(*clearCalls, 0);

    // An update from an older version.
    store().setString(LogVersionReset::kMarkerKey, "1.4.1+56");
    EXPECT_TRUE(runTask(LogVersionReset::runIfVersionChanged(clearing(true))));
    EXPECT_EQ(*clearCalls, 1);
    EXPECT_EQ(marker(), "1.4.2+57");
}

TEST_F(LogVersionResetTest, UpdateFromAVersionWithoutMarkerClearsTheRealLogs)
{
    store().setString("app_theme_mode_v1", "dark");
    VpnSystemLog::instance().append("from the last run");
    const QString coreLog = QDir(runTask(WindowsXrayLogs::logsDir())).filePath("mirvo_tunnel_xray.log");
    QFile file(coreLog);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old core log\n");
    file.close();

    EXPECT_TRUE(runTask(LogVersionReset::runIfVersionChanged()));
    EXPECT_EQ(marker(), "1.4.2+57");
    EXPECT_TRUE(VpnSystemLog::instance().lines().isEmpty());
    EXPECT_EQ(QFileInfo(coreLog).size(), 0);
}

TEST_F(LogVersionResetTest, AFailedOrSlowClearLeavesTheMarkerForTheNextStart)
{
    store().setString(LogVersionReset::kMarkerKey, "1.4.1+56");
    EXPECT_FALSE(runTask(LogVersionReset::runIfVersionChanged(clearing(false))));
    EXPECT_EQ(marker(), "1.4.1+56");

    // 2.5 s is the limit: a clear that succeeds after 3 s counts as failed.
    EXPECT_FALSE(runTask(LogVersionReset::runIfVersionChanged(clearing(true, std::chrono::milliseconds(3000)))));
    EXPECT_EQ(marker(), "1.4.1+56");

    // The next start tries again, and a clear of 2 s is within the limit.
    EXPECT_TRUE(runTask(LogVersionReset::runIfVersionChanged(clearing(true, std::chrono::milliseconds(2000)))));
    EXPECT_EQ(*clearCalls, 3);
    EXPECT_EQ(marker(), "1.4.2+57");
}

} // namespace
