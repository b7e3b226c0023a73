#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace mirvo {

// The engine's deep-link facility: links the desktop hands to the running program (a second
// start with a "mirvo:" argument, a link opened in a browser) reach the app through here. The
// start link is not: the app finds it among the program's arguments, kept here as well.
class DeepLinks : public QObject {
    Q_OBJECT

public:
    static DeepLinks &instance();

    // Called by the runner on the main thread.
    void deliver(const QString &link);

    // The last link delivered, or empty; for an app that subscribes after it arrived.
    const QString &latest() const { return latest_; }

    // The program's arguments after its name, as the runner received them.
    void setStartArguments(const QStringList &arguments) { startArguments_ = arguments; }
    const QStringList &startArguments() const { return startArguments_; }

    // Forgets the latest link and the arguments, as a new process starts; tests.
    void resetForTests()
    {
        latest_.clear();
        startArguments_.clear();
    }

signals:
    void linkReceived(const QString &link);

private:
    DeepLinks() = default;

    QString latest_;
    QStringList startArguments_;
};

} // namespace mirvo
