#pragma once

// The app's end of the runner's "mirvo/windows_shell" channel: window commands. The runner does
// the work through its OS layer; a failed call reaches the caller.

#include "engine/method_channel.h"

#include <QCoroTask>

namespace mirvo {

class WindowsShell {
public:
    static constexpr char kChannelName[] = "mirvo/windows_shell";

    // The one shared instance, on the app's end of the message layer.
    static WindowsShell &instance();

    explicit WindowsShell(BinaryMessenger &messenger);

    // Tells the runner whether the 40 px page title row is shown under the bar, so its caption
    // area covers it too.
    QCoro::Task<void> setWindowChromeLayout(bool showPageTitleRow);
    QCoro::Task<void> setAlwaysOnTop(bool value);
    QCoro::Task<void> minimizeWindow();
    QCoro::Task<void> closeWindow();

    // The same calls for callers on the screen that do not wait: the answer is not awaited and a
    // failure only leaves a debug line.
    void post(const QString &method, const QVariant &arguments = {});

private:
    QCoro::Task<void> call(QString method, QVariant arguments = {});

    MethodChannel m_channel;
};

} // namespace mirvo
