#include "native/protected_data_channel.h"
#include "native/subscription_fetch_channel.h"
#include "native/tunnel_channel.h"

#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QFile>
#include <QFileInfo>

using namespace mirvo;
using test::runTask;

namespace {

class TunnelChannelSeamTest : public test::TempDirFixture { };

TEST_F(TunnelChannelSeamTest, DesktopStubsAnswerWithoutACore)
{
    EXPECT_TRUE(runTask(ProtectedDataChannel::waitAvailable()));

    SubscriptionFetchChannel fetch;
    for (const SubscriptionFetchResult &r : {runTask(fetch.httpGet("http://127.0.0.1:1/")),
             runTask(fetch._httpMutation("{}", {}, "http://127.0.0.1:1/"))}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "unsupported");
        EXPECT_FALSE(r.status.has_value());
        EXPECT_FALSE(r.body.has_value());
        EXPECT_TRUE(r.headers.isEmpty());
    }

    TunnelChannel tunnel;
    EXPECT_FALSE(runTask(tunnel.status()));
    EXPECT_EQ(runTask(tunnel.getTunnelTrafficTotals()), std::nullopt);
    EXPECT_EQ(runTask(tunnel.getTunnelMemoryStats()), TunnelMemoryStats());
    const QList<TunnelLogEntry> logs = runTask(tunnel.readTunnelDebugLogs());
    ASSERT_EQ(logs.size(), 3);
    EXPECT_EQ(logs.last().id, "startup");
}

TEST_F(TunnelChannelSeamTest, ExclusionFileIsReadWhenPresent)
{
    TunnelChannel tunnel;
    EXPECT_EQ(runTask(tunnel.readTunnelExcludeConfigJson()), std::nullopt);
    QFile file(AppPaths::supportFile("mirvo_tunnel_exclude.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"enabled":true})");
    file.close();
    EXPECT_EQ(runTask(tunnel.readTunnelExcludeConfigJson()), R"({"enabled":true})");
}

TEST_F(TunnelChannelSeamTest, LogsFolderIsMadeUnderProgramData)
{
    const QString dir = runTask(WindowsXrayLogs::logsDir());
    EXPECT_EQ(dir, AppPaths::programData() + "/MirvoVPN/logs");
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(QFileInfo(AppPaths::programData() + "/MirvoVPN/xray").isDir());
}

TEST_F(TunnelChannelSeamTest, FakeFacadeStandsInThroughTheBaseType)
{
    test::FakeTunnelChannel fake;
    fake.running = true;
    fake.clearSucceeds = false;
    TunnelChannel &tunnel = fake;
    EXPECT_TRUE(runTask(tunnel.status()));
    EXPECT_FALSE(runTask(tunnel.clearTunnelDebugLogs()));
    EXPECT_EQ(fake.clearCalls, 1);
}

} // namespace
