/*
 * Lets a test call the net probe through its method channel and inspect the files it leaves
 * behind. NetProbeFolders redirects environment variables when constructed, so it must exist
 * before the code under test looks them up and outlive the last call that does. The environment
 * belongs to the whole process, so instances may nest but not otherwise overlap. callNetProbe
 * works from the app's side and expects a NetProbeHandler on the platform side.
 */
#pragma once

// Points the runner's temporary folder (probe logs) and local application-data folder
// ("ping_routes.txt") into a fresh folder for one test, and puts them back afterwards.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engine/method_channel.h"
#include "runner/net_probe_handler.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>

// Channel values in failure messages.
inline void PrintTo(const QVariant &value, std::ostream *out)
{
    *out << value.toString().toStdString() << " (" << value.typeName() << ")";
    // Nested maps are printed recursively, because toString gives no text for a map.
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            *out << " " << it.key().toStdString() << "=";
            PrintTo(it.value(), out);
        }
    }
}

namespace mirvo::test {

class NetProbeFolders {
public:
    // The old values are saved before the body overwrites them. The flags are needed because
    // qgetenv returns an empty array both for an unset variable and for an empty one.
    NetProbeFolders()
        : oldTmp_(qgetenv("TMPDIR")), oldLocal_(qgetenv("LOCALAPPDATA")), hadTmp_(qEnvironmentVariableIsSet("TMPDIR")),
          hadLocal_(qEnvironmentVariableIsSet("LOCALAPPDATA"))
    {
        QDir().mkpath(tmp());
        QDir().mkpath(local());
        qputenv("TMPDIR", tmp().toUtf8());
        qputenv("LOCALAPPDATA", local().toUtf8());
    }
    ~NetProbeFolders()
    {
        // Runs before dir_ is destroyed, so the variables stop pointing at the folder before it is
        // removed.
        restore("TMPDIR", hadTmp_, oldTmp_);
        restore("LOCALAPPDATA", hadLocal_, oldLocal_);
    }

    QString tmp() const { return dir_.filePath(QStringLiteral("tmp")); }
    QString local() const { return dir_.filePath(QStringLiteral("local")); }
    QString probeLogFolder() const { return tmp() + QStringLiteral("/MirvoVPN-%1").arg(geteuid()); }
    QString netProbeLog() const { return probeLogFolder() + QStringLiteral("/mirvo_net_probe.log"); }
    QString socksProbeLog() const { return probeLogFolder() + QStringLiteral("/mirvo_socks_probe.log"); }
    QString pingRoutesFile() const { return local() + QStringLiteral("/MirvoVPN/ping_routes.txt"); }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        // A missing file reads as empty, so a check for emptiness also passes when nothing was
        // created.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    static void restore(const char *name, bool had, const QByteArray &value)
    {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

    QTemporaryDir dir_;
    QByteArray oldTmp_;
    QByteArray oldLocal_;
    bool hadTmp_;
    bool hadLocal_;
};

// One call on "mirvo/net_probe" from the app's end, run to its answer.
inline QVariant callNetProbe(const QString &method, const QVariant &arguments = {})
{
    const MethodChannel app(QString::fromLatin1(NetProbeHandler::kChannelName), BinaryMessenger::app());
    return runTask(app.invokeMethod(method, arguments), std::chrono::seconds(60));
}

} // namespace mirvo::test
