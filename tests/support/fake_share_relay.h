#pragma once

// A share relay on 127.0.0.1 that behaves like the real one: "create" hands out a fresh code,
// "put" keeps one sealed text per known code, "fetch" answers it once it is there. A test can
// put scripted answers in front of any operation (they are used up in turn, then the relay
// behaves again).

#include "support/loopback_http_server.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <nlohmann/json.hpp>

#include <deque>
#include <string>

namespace mirvo::test {

class FakeShareRelay {
public:
    FakeShareRelay()
    {
        server.setHandler([this](const ReceivedRequest &request) { return answer(request); });
    }

    // The base the program is given: panel API base followed by "/share".
    QString baseUrl() const { return server.url(QStringLiteral("/api/share")); }
    QString path(const char *operation) const { return QStringLiteral("/api/share/") + QLatin1String(operation); }

    void script(const char *operation, QList<HttpAnswer> answers)
    {
        QMutexLocker lock(&m_mutex);
        for (HttpAnswer &answer : answers)
            m_script[QLatin1String(operation)].push_back(std::move(answer));
    }
    void setLifetime(double seconds)
    {
        QMutexLocker lock(&m_mutex);
        m_lifetime = seconds;
    }
    // Forget a code, as the relay does once it expired or was used.
    void forget(const QString &code)
    {
        QMutexLocker lock(&m_mutex);
        m_codes.remove(code);
    }
    QStringList codes() const
    {
        QMutexLocker lock(&m_mutex);
        return m_codes.keys();
    }

    LoopbackHttpServer server;

private:
    HttpAnswer answer(const ReceivedRequest &request)
    {
        QMutexLocker lock(&m_mutex);
        const QString operation = request.path.section(u'/', -1);
        if (!request.path.startsWith(QStringLiteral("/api/share/")) || request.method != "POST")
            return HttpAnswer::json("{}", 404);
        std::deque<HttpAnswer> &scripted = m_script[operation];
        if (!scripted.empty()) {
            HttpAnswer next = scripted.front();
            scripted.pop_front();
            return next;
        }
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object())
            return HttpAnswer::json(R"({"error":"bad json"})", 400);
        if (operation == u"create") {
            // 22 characters of the base64url alphabet, different for every code.
            const QString code = QStringLiteral("Rel4yCode-_%1").arg(++m_issued, 11, 10, QChar(u'0'));
            m_codes.insert(code, QString());
            nlohmann::json out = {{"code", code.toStdString()}, {"expiresIn", m_lifetime}};
            return HttpAnswer::json(QByteArray::fromStdString(out.dump()));
        }
        const QString code = QString::fromStdString(body.value("code", std::string()));
        if (!m_codes.contains(code))
            return HttpAnswer::json(R"({"error":"not found"})", 404);
        if (operation == u"put") {
            m_codes[code] = QString::fromStdString(body.value("cipher", std::string()));
            return HttpAnswer::json(R"({"ok":true})");
        }
        if (operation == u"fetch") {
            const QString cipher = m_codes.value(code);
            if (cipher.isEmpty())
                return HttpAnswer::json(R"({"ready":false})");
            m_codes.remove(code);
            nlohmann::json out = {{"ready", true}, {"cipher", cipher.toStdString()}};
            return HttpAnswer::json(QByteArray::fromStdString(out.dump()));
        }
        return HttpAnswer::json("{}", 404);
    }

    mutable QMutex m_mutex;
    QMap<QString, std::deque<HttpAnswer>> m_script;
    QMap<QString, QString> m_codes; // code → sealed text put under it
    double m_lifetime = 120;
    int m_issued = 0;
};

} // namespace mirvo::test
