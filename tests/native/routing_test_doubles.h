#pragma once

// Scripted name resolution and simple endpoint readers for the routing step tests.

#include "native/host_resolver.h"
#include "native/xray/server_endpoint_readers.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <QCoroTimer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace mirvo::test {

class ScriptedResolver final : public HostResolver {
public:
    // A host without an answer fails its lookup.
    void answer(const QString &host, const QStringList &addresses)
    {
        HostLookupResult result;
        result.ok = true;
        for (const QString &address : addresses)
            result.addresses.append(QHostAddress(address));
        m_answers.insert(host, result);
    }

    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    const QStringList &asked() const { return m_asked; }
    // The most lookups that were under way at once.
    int mostAtOnce() const { return m_counts->most; }

    QCoro::Task<HostLookupResult> lookup(QString host) override
    {
        m_asked.append(host);
        const HostLookupResult result = m_answers.value(host);
        const auto delay = m_delay;
        const std::shared_ptr<Counts> counts = m_counts;
        counts->most = std::max(counts->most, ++counts->now);
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        --counts->now;
        co_return result; // no member access after the wait: the resolver may be gone
    }

private:
    struct Counts {
        int now = 0;
        int most = 0;
    };
    QHash<QString, HostLookupResult> m_answers;
    QStringList m_asked;
    std::chrono::milliseconds m_delay {0};
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

// Just enough of the parser's endpoint rules for these tests: the first vnext/servers entry or
// settings.address of an outbound, and the URL authority of a share link.
inline ServerEndpointReaders simpleEndpointReaders()
{
    ServerEndpointReaders readers;
    readers.outboundEndpoint = [](const Json &outbound) -> ServerEndpoint {
        const Json *settings = jsonMember(outbound, "settings");
        if (!settings || !settings->is_object())
            return {QStringLiteral("unknown"), std::nullopt};
        for (const char *key : {"vnext", "servers"}) {
            const Json *list = jsonMember(*settings, key);
            if (list && list->is_array() && !list->empty() && (*list)[0].is_object())
                return {jsonMemberText((*list)[0], "address"), jsonWhole((*list)[0].value("port", Json()))};
        }
        if (const Json *address = jsonMember(*settings, "address"); address && address->is_string())
            return {jsonTextForm(*address), jsonWhole(settings->value("port", Json()))};
        return {QStringLiteral("unknown"), std::nullopt};
    };
    readers.connectionRawEndpoint = [](QStringView raw) -> ServerEndpoint {
        const QUrl url(raw.toString());
        if (url.host().isEmpty())
            return {};
        return {url.host(), url.port() > 0 ? std::optional<qint64>(url.port()) : std::nullopt};
    };
    return readers;
}

} // namespace mirvo::test
