// The in-tunnel latency probe: curl's timing output, and no request at all without a core.
#include "native/xray/tunnel_head_probe.h"
#include "native/xray/windows_xray_logs.h"

#include "native/core_double_fixture.h"
#include "support/run_task.h"

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

TEST(TunnelHeadProbe, CurlTimeToFirstByteIsReadFromTheLastLine)
{
    EXPECT_EQ(_parseCurlTtfbSec("0.123456"), 0.123456);
    EXPECT_EQ(_parseCurlTtfbSec("HTTP/1.1 204 No Content\nServer: x\n 0.123456 "), 0.123456);
    EXPECT_EQ(_parseCurlTtfbSec("-1"), std::nullopt);
    EXPECT_EQ(_parseCurlTtfbSec("abc\nnot a number"), std::nullopt);
    EXPECT_EQ(_parseCurlTtfbSec(""), std::nullopt);
}

class TunnelHeadProbeNoCore : public TempDirFixture { };

TEST_F(TunnelHeadProbeNoCore, StoppedCoreAnswersNoReplyAtOnce)
{
    const ConnectivityLatencyResult result = runTask(tunnelHeadProbeLatency(false, QStringLiteral("http://127.0.0.1:9/"), 0));
    EXPECT_EQ(result, ConnectivityLatencyResult::failed(QStringLiteral("no_reply")));
    EXPECT_TRUE(waitUntil([] {
        return readText(windowsXrayLogsDirectory() + "/mirvo_proxy_ping_probe.log")
            .contains("[conn-probe] conn-probe skip: xray not running");
    }));
}
