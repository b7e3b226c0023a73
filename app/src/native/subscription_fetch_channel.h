#pragma once

// Native HTTP fetches through the runner's "mirvo/net_probe" channel. The desktop runner has
// none: both operations answer "unsupported" without making a request, and callers use the
// program's own HTTP client instead.

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

namespace mirvo {

struct SubscriptionFetchResult {
    bool ok = false;
    std::optional<int> status;
    QMap<QString, QString> headers;
    std::optional<QByteArray> body;
    QString error;
};

class SubscriptionFetchChannel {
public:
    QCoro::Task<SubscriptionFetchResult> httpGet(QString url, QMap<QString, QString> headers = {});
    QCoro::Task<SubscriptionFetchResult> _httpMutation(QString body, QMap<QString, QString> headers, QString url);
};

} // namespace mirvo
