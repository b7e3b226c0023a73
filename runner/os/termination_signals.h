#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace mirvo {

// The ways a desktop ends a program without asking its window: SIGTERM (a log-out, a shut-down,
// `kill`), SIGHUP (its terminal closing) and SIGINT (Ctrl-C). The first of them is answered on
// the event loop with `requested`, so the program can close as its own Exit closes it (the
// tunnel taken down first); the handler then steps aside, and a second signal ends the program
// at once, as if none had been installed.
//
// One instance per process: the signal handler writes to the pipe of the instance installed
// last.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void requested(int signalNumber);

private:
    void readPending();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace mirvo
