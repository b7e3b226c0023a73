/*
 * Copies the environment into plain strings during static initialisation and builds a fresh
 * QProcessEnvironment from that copy on each call, so later changes do not show.
 */
#include "engine/start_environment.h"

#include <QString>

#include <string>
#include <unistd.h>
#include <vector>

namespace mirvo {

namespace {

// Plain C++ while the library loads: nothing of Qt is set up yet.
std::vector<std::string> readEnvironment()
{
    std::vector<std::string> entries;
    for (char **entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

const std::vector<std::string> kAtLoad = readEnvironment();

} // namespace

QProcessEnvironment startEnvironment()
{
    QProcessEnvironment environment;
    for (const std::string &entry : kAtLoad) {
        const QString text = QString::fromLocal8Bit(entry.data(), qsizetype(entry.size()));
        // Only the first separator after a non-empty name splits: A=b=c gives A the value b=c.
        const qsizetype equals = text.indexOf(u'=', 1);
        if (equals > 0)
            environment.insert(text.left(equals), text.mid(equals + 1));
    }
    return environment;
}

} // namespace mirvo
