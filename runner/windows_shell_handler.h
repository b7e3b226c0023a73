#pragma once

#include "engine/method_channel.h"

namespace mirvo {

// Answers the app's calls on "mirvo/windows_shell": the tray icon and menu, window
// commands, autostart and installed applications. It also carries the runner's own calls to the
// app ("onTrayAction").
class WindowsShellHandler {
public:
    static constexpr char kChannelName[] = "mirvo/windows_shell";

    explicit WindowsShellHandler(BinaryMessenger &messenger);

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);

    MethodChannel channel_;
};

} // namespace mirvo
