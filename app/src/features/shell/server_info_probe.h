#pragma once

// How the host-information dialog probes a server: the shell's ping time-out, kept short enough
// that a dead host does not hold the dialog, and its HTTP probe address or the built-in one.

#include <QString>

#include <chrono>

namespace mirvo {

struct ServerInfoProbeSettings {
    std::chrono::milliseconds timeout;
    QString probeUrl;
};

// The time-out between 1 and 15 s; a blank address gives the built-in connectivity check.
ServerInfoProbeSettings serverInfoProbeSettings(int pingTimeoutSec, const QString &probeUrlSetting);

} // namespace mirvo
