#pragma once

// What the speed test and the power button share for the whole process: how many speed tests
// hold the VPN off right now, and whether the VPN has been seen on (or switched by hand) since
// start. While no test holds the VPN off, either event clears the pause marker a test leaves in
// the settings, so an old marker cannot bring the VPN back later.

#include <QString>

namespace mirvo {

class Speedtest41FlagGuard {
public:
    static inline const QString kPausedKey = QStringLiteral("speedtest-vpn-paused");
    static inline const QString kPausedAtKey = QStringLiteral("speedtest-vpn-paused-at");

    static void manualPower();
    static void seenConnected();

    // A speed test starts to take the VPN off (hold: the VPN seen on before no longer counts) or
    // has given it back (release).
    static void hold();
    static void release();
    static int runningCount();
    static bool seen();
    // Back to the state of a fresh process (tests).
    static void reset();
};

} // namespace mirvo
