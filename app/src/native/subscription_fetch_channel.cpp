/*
 * Answers both fetch operations with the same fixed failure, ignoring the arguments.
 */
#include "native/subscription_fetch_channel.h"

namespace mirvo {

namespace {

SubscriptionFetchResult unsupported()
{
    // The other fields keep their defaults, so ok stays false and neither status nor body is set.
    SubscriptionFetchResult result;
    result.error = QStringLiteral("unsupported");
    return result;
}

} // namespace

QCoro::Task<SubscriptionFetchResult> SubscriptionFetchChannel::httpGet(QString, QMap<QString, QString>)
{
    co_return unsupported();
}

QCoro::Task<SubscriptionFetchResult> SubscriptionFetchChannel::_httpMutation(QString, QMap<QString, QString>, QString)
{
    co_return unsupported();
}

} // namespace mirvo
