#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace mirvo {

// The program's arguments after its name as the app receives them: UTF-8, in order. An argument
// that is not valid UTF-8 becomes empty rather than being patched up with replacement characters.
QList<QByteArray> collectAppArguments(int argc, const char *const *argv);

// The argument a second instance forwards to the running one: the first non-empty one that
// contains "mirvo:" or "MIRVO:" anywhere (an option whose value is a link counts too).
std::optional<QByteArray> findDeepLinkArgument(const QList<QByteArray> &arguments);

} // namespace mirvo
