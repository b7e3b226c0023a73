/*
 * Checks how the command line becomes the app's argument list and how the link to forward is
 * picked from such a list.
 */
#include "runner/startup_arguments.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(StartupArguments, AppReceivesEveryArgumentInOrderAndInvalidTextAsEmpty)
{
    const char *const argv[]
        = {"/opt/mirvo/mirvo_vpn", "--autostart", "mirvo://import?url=x&n=\xd0\xba", "\xff\xfe", "", nullptr};
    // The count of 5 includes the program's path, which is left out. The bytes d0 ba are valid
    // UTF-8 and stay; ff fe are not and become an empty entry, so later arguments keep their
    // positions.
    const QList<QByteArray> arguments = collectAppArguments(5, argv);
    EXPECT_EQ(arguments, (QList<QByteArray> {"--autostart", "mirvo://import?url=x&n=\xd0\xba", "", ""}));
}

TEST(StartupArguments, TheForwardedLinkIsTheFirstArgumentContainingTheMarker)
{
    const struct {
        QList<QByteArray> arguments;
        std::optional<QByteArray> forwarded;
    } cases[] = {
        {{"--autostart", "mirvo://nav?tab=servers", "mirvo://second"}, QByteArray("mirvo://nav?tab=servers")},
        // An option whose value is a link is forwarded whole.
        {{"--link=mirvo://import?url=a"}, QByteArray("--link=mirvo://import?url=a")},
        {{"MIRVO://UPDATE"}, QByteArray("MIRVO://UPDATE")},
        // Only the two exact spellings count.
        {{"Mirvo://nav"}, std::nullopt},
        {{"--autostart", ""}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findDeepLinkArgument(c.arguments), c.forwarded) << c.arguments.join(' ').toStdString();
}
