#include "runner/windows_shell_handler.h"

namespace mirvo {

WindowsShellHandler::WindowsShellHandler(BinaryMessenger &messenger)
    : channel_(QString::fromLatin1(kChannelName), messenger)
{
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

// No method is served yet; "not implemented" lets the app's wrappers fall back instead of waiting.
void WindowsShellHandler::handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result)
{
    Q_UNUSED(call);
    result->notImplemented();
}

} // namespace mirvo
