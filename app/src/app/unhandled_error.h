#pragma once

// The program's last resort for errors of work nobody awaits: they are written to the debug
// output as "Unhandled zone error: <error>" and the program carries on.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace mirvo {

// Where the lines go; the debug output unless set (tests).
void setUnhandledErrorSink(std::function<void(const QString &line)> sink);
void reportUnhandledError(std::exception_ptr error);

// Starts the task and lets it run on alone; an error that escapes it is reported as above.
void runUnawaited(QCoro::Task<void> task);

} // namespace mirvo
