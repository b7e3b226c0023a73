// What a capture is and whose, judged once from the links (base/capture_links.h): the table of
// cases every side is held to (capture_link_cases.h), here against the judgement itself and the
// window's adapter rule built on it. The namespace test (core_in_netns_test.cpp) makes the same
// links for real and asks the window, the core and the helper.
#include "native/capture_link_cases.h"
#include "native/xray/windows_wintun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

using namespace mirvo;
using namespace mirvo::test;

namespace {

const char *stateName(LeftCapture::State state)
{
    switch (state) {
    case LeftCapture::State::Absent:
        return "absent";
    case LeftCapture::State::Present:
        return "present";
    case LeftCapture::State::Unknown:
        break;
    }
    return "unknown";
}

TEST(CaptureJudgement, EveryCaseAsTheUserItConcerns)
{
    for (const CaptureCase &c : captureCases()) {
        SCOPED_TRACE(c.name);
        const CaptureJudgement judgement = judgeCapture(linkFactsOf(c));
        const LeftCapture left = leftCaptureOf(judgement, kCaptureSelf);
        EXPECT_STREQ(stateName(left.state), c.capture);
        EXPECT_EQ(left.state == LeftCapture::State::Present ? (left.othersCapture ? "other_user" : "self") : "",
            std::string(c.holder));
        EXPECT_EQ(left.othersLive, c.othersLive);
        EXPECT_EQ(judgement.othersBeside(kCaptureSelf), c.others);
        EXPECT_EQ(!judgement.ownCaptures(kCaptureSelf).empty(), c.ownAdapter);

        // Root's helper and core answer for every user: nobody else's capture stands in their way.
        EXPECT_EQ(judgement.othersBeside(0), CaptureJudgement::Others::None);
        EXPECT_FALSE(leftCaptureOf(judgement, 0).othersCapture);
    }
}

// The window's adapter is a capture of its own user's, never a name: the same facts, the owner
// kCaptureSelf standing for the user this test runs as.
TEST(CaptureJudgement, TheWindowsAdapterIsItsUsersCaptureWhateverTheName)
{
    for (const CaptureCase &c : captureCases()) {
        SCOPED_TRACE(c.name);
        QList<NetAdapter> adapters;
        for (const LinkFacts &link : linkFactsOf(c)) {
            std::optional<uid_t> owner;
            if (link.owner)
                owner = *link.owner == kCaptureSelf ? getuid() : getuid() + 1;
            adapters.append({.description = QString::fromStdString(link.kind),
                .ipv4 = {},
                .name = QString::fromStdString(link.name),
                .alias = QString::fromStdString(link.alias),
                .owner = owner,
                .carrier = link.carrier});
        }
        EXPECT_EQ(std::ranges::any_of(adapters, windowsIsMirvoTunAdapter), c.ownAdapter);
    }
}

// Links that cannot be read may hide any capture: the window and the core say they do not know,
// and the helper makes no route it might have to refuse.
TEST(CaptureJudgement, UnreadableLinksAreNoAnswer)
{
    const CaptureJudgement judgement = judgeCapture(std::nullopt);
    EXPECT_EQ(leftCaptureOf(judgement, kCaptureSelf).state, LeftCapture::State::Unknown);
    EXPECT_EQ(judgement.othersBeside(kCaptureSelf), CaptureJudgement::Others::Held);
    EXPECT_FALSE(judgement.onlyOwnedBy(kCaptureSelf));
}

TEST(CaptureJudgement, TheRangesNetworkAndBroadcastAddressesAreNoHosts)
{
    const struct {
        std::uint32_t address;
        bool inRange;
        bool host;
    } cases[] = {
        {0xC6120001, true, true}, // 198.18.0.1
        {0xC613FFFE, true, true}, // 198.19.255.254
        {0xC613FFFF, true, false}, // 198.19.255.255
        {0xC6120000, true, false}, // 198.18.0.0
        {0xC6140001, false, false}, // 198.20.0.1
        {0xC611FFFF, false, false}, // 198.17.255.255
    };
    for (const auto &c : cases) {
        EXPECT_EQ(inCaptureRange(c.address), c.inRange) << std::hex << c.address;
        EXPECT_EQ(captureHostAddress(c.address), c.host) << std::hex << c.address;
    }
}

} // namespace
