#pragma once

// Points the runner's temporary folder (probe logs) and local application-data folder
// ("ping_routes.txt") into a fresh folder for one test, and puts them back afterwards.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mirvo::test {

class NetProbeFolders {
public:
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
        restore("TMPDIR", hadTmp_, oldTmp_);
        restore("LOCALAPPDATA", hadLocal_, oldLocal_);
    }

    QString tmp() const { return dir_.filePath(QStringLiteral("tmp")); }
    QString local() const { return dir_.filePath(QStringLiteral("local")); }
    QString netProbeLog() const { return tmp() + QStringLiteral("/MirvoVPN/mirvo_net_probe.log"); }
    QString socksProbeLog() const { return tmp() + QStringLiteral("/MirvoVPN/mirvo_socks_probe.log"); }
    QString pingRoutesFile() const { return local() + QStringLiteral("/MirvoVPN/ping_routes.txt"); }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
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

} // namespace mirvo::test
