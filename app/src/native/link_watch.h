#pragma once

// The machine's network links as the window follows them. The kernel tells one socket of every
// link that comes, goes or changes (carrier, flags, name, alias): a capture made, left behind by a
// program that died, or removed. A burst of such news ends in one report once it has been quiet
// for a moment; nothing runs while nothing changes.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace mirvo {

class LinkWatch : public QObject {
    Q_OBJECT
public:
    // Quiet this long after the last news: a link made, named, addressed and raised is one report.
    static constexpr std::chrono::milliseconds kSettle {800};
    // A link that never stops changing is still reported this long after the first news of it.
    static constexpr std::chrono::milliseconds kLongestWait {3000};

    // A watch told of news only through noteChange (tests).
    explicit LinkWatch(QObject *parent = nullptr);
    ~LinkWatch() override;
    // Subscribed to the kernel's news of links; none when the system refuses the subscription.
    static std::unique_ptr<LinkWatch> subscribe();

    // News of the links: `settled` follows once they have been quiet for kSettle.
    void noteChange();
    // News has come and has not been reported yet.
    bool pending() const { return m_quiet.isActive(); }

signals:
    void settled();

private:
    void drain();
    void report();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_quiet;
    QTimer m_longest;
};

} // namespace mirvo
