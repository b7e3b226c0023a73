#include "runner/net_probe_handler.h"

namespace mirvo {

NetProbeHandler::NetProbeHandler(BinaryMessenger &messenger) : channel_(QString::fromLatin1(kChannelName), messenger)
{
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

// No method is served yet; "not implemented" lets the app's wrappers fall back instead of waiting.
void NetProbeHandler::handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result)
{
    Q_UNUSED(call);
    result->notImplemented();
}

} // namespace mirvo
