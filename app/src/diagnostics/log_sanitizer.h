#pragma once

// The one redacting filter every diagnostic text passes before it is kept, shown, copied or
// exported. Credentials and identifying values become a short fingerprint that keeps a few
// leading characters, so two values can still be told apart without revealing either.

#include <QCoroTask>
#include <QString>

namespace mirvo {

class LogSanitizer {
public:
    // Texts longer than this are sanitised on a worker thread by sanitizeAsync.
    static constexpr qsizetype kMainThreadLimit = 65535;

    static QString sanitize(const QString &text);
    // The same result; a text over kMainThreadLimit UTF-16 units is sanitised on a short-lived
    // worker (and on the calling thread should the worker fail).
    static QCoro::Task<QString> sanitizeAsync(QString text);
    static bool runsOnWorker(qsizetype length) { return length > kMainThreadLimit; }

    // The first 1, 2 or 4 units (for values under 4, under 12, or longer) and "…"; empty stays
    // empty and a value already ending in "…" is returned as it is.
    static QString fingerprint(const QString &value);
};

} // namespace mirvo
