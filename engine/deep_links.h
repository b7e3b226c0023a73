#pragma once

#include <QObject>
#include <QString>

namespace mirvo {

// The engine's deep-link facility: links the desktop hands to the running program (a second
// start with a "mirvo:" argument, a link opened in a browser) reach the app through here. The
// start link is not: the app reads it from its own arguments.
class DeepLinks : public QObject {
    Q_OBJECT

public:
    static DeepLinks &instance();

    // Called by the runner on the main thread.
    void deliver(const QString &link);

    // The last link delivered, or empty; for an app that subscribes after it arrived.
    const QString &latest() const { return latest_; }

signals:
    void linkReceived(const QString &link);

private:
    DeepLinks() = default;

    QString latest_;
};

} // namespace mirvo
