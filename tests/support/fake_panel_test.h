#pragma once

// A fake panel on 127.0.0.1 and an ApiClient pointed at it, with the client identity of a
// packaged build so that every request carries the full set of identity headers.

#include "core/client_identity.h"
#include "data/api_client.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

namespace mirvo::test {

class FakePanelTest : public ::testing::Test {
protected:
    explicit FakePanelTest(const QString &apiPath = QStringLiteral("/api")) : api({.baseUrl = server.url(apiPath)}) { }

    void SetUp() override
    {
        ClientIdentity::resetForTests();
        ClientIdentity::initializeFrom(PackageInfo {QStringLiteral("4.1.0"), QStringLiteral("412")}, std::nullopt);
        ClientIdentity::setInstallIdSource([] { return QStringLiteral("11111111-2222-4333-8444-555555555555"); });
        server.setHandler([](const ReceivedRequest &) { return HttpAnswer::json(R"({"ok":true})"); });
    }
    void TearDown() override { ClientIdentity::resetForTests(); }

    LoopbackHttpServer server;
    ApiClient api;
};

} // namespace mirvo::test
