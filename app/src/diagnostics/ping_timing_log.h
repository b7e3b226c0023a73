#pragma once

// Hooks that server selection calls while ping results reach the screen. They write nothing;
// only the tick count is kept, and resetFile removes an old "mirvo_ping_timing.log".

#include <QCoroTask>
#include <QString>

namespace mirvo {

class PingTimingLog {
public:
    static const QString kFileName; // "mirvo_ping_timing.log"

    // Back to tick 0, and the file deleted from the logs folder; false when the folder could
    // not be found or the file not deleted.
    static QCoro::Task<bool> resetFile();
    // The arguments are accepted for the callers' sake and have no effect.
    static QCoro::Task<int> uiTickApplied(QString label, qint64 elapsedMs, int count);
    static QCoro::Task<void> uiPostFrameAfterTick(int tickSeq);
    static QCoro::Task<void> line(QString text);

    static int tickSeq();
};

} // namespace mirvo
