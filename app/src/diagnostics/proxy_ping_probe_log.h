#pragma once

// The line-oriented probe log "mirvo_proxy_ping_probe.log" in the core's logs folder, written by
// connection control, server selection and the tunnel engine. Each line is the local time,
// a blank, "[source] " and the sanitised text, ended with CR LF. Writing never fails the caller.

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

namespace mirvo {

class ProxyPingProbeLog {
public:
    static const QString kFileName; // "mirvo_proxy_ping_probe.log"
    static const QString kDefaultSource; // "app": the application's own code

    using Words = QList<QPair<QString, QString>>;

    static QCoro::Task<void> line(QString text, QString source = kDefaultSource);
    // "[ui-tap] name k=v …", the extra words in their given order.
    static QCoro::Task<void> uiTap(QString name, Words extra = {});
    // "[ui-state] name k=v …", the values sorted by key.
    static QCoro::Task<void> uiControlState(QString name, Words values);
};

} // namespace mirvo
