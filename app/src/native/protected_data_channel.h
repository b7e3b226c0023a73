#pragma once

#include <QCoroTask>

namespace mirvo {

// Waits until protected data (the credential store) can be used. The desktop has no locked
// state to wait out, so the answer is true at once and no channel is asked.
class ProtectedDataChannel {
public:
    static QCoro::Task<bool> waitAvailable();
};

} // namespace mirvo
