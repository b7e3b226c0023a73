/*
 * Completes at once with true, so awaiting callers go straight on.
 */
#include "native/protected_data_channel.h"

namespace mirvo {

QCoro::Task<bool> ProtectedDataChannel::waitAvailable()
{
    co_return true;
}

} // namespace mirvo
