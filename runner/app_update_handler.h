#pragma once

#include "engine/method_channel.h"

namespace mirvo {

// Answers the app's calls on "mirvo/app_update": installing a downloaded update.
class AppUpdateHandler {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    explicit AppUpdateHandler(BinaryMessenger &messenger);

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);

    MethodChannel channel_;
};

} // namespace mirvo
