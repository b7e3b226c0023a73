#pragma once

// Answers of a fake panel by request: "METHOD /target" (below /api) → answer, changed by the
// test between steps; anything else answers 404.

#include "support/loopback_http_server.h"

#include <QMap>
#include <QMutex>
#include <QString>

#include <memory>

namespace mirvo::test {

class PanelScript {
public:
    void set(const QString &request, HttpAnswer answer)
    {
        QMutexLocker lock(&m_mutex);
        m_answers.insert(request, std::move(answer));
    }
    HttpAnswer answer(const ReceivedRequest &r)
    {
        QMutexLocker lock(&m_mutex);
        QString target = r.target;
        target.remove(0, 4); // "/api"
        return m_answers.value(QString::fromLatin1(r.method) + u' ' + target, HttpAnswer::json("{}", 404));
    }

private:
    QMutex m_mutex;
    QMap<QString, HttpAnswer> m_answers;
};

// The server's thread may still be answering after a test's members are gone, so its handler
// holds the script too.
inline void answerFrom(LoopbackHttpServer &server, const std::shared_ptr<PanelScript> &script)
{
    server.setHandler([script](const ReceivedRequest &r) { return script->answer(r); });
}

} // namespace mirvo::test
