#pragma once

// Tests of the core binding and the in-process runner against the scriptable double of the core
// library (corelib/double): a script file chooses its answers and delays, and its call log shows
// what the program called. The double writes no tunnel log, so CoreLogWriter plays the core's
// part there: after each start call it appends the adapter markers to the log the start named.

#include "core/json.h"
#include "native/xray/windows_xray_lib_bindings.h"
#include "native/xray/windows_xray_logs.h"

#include "support/build_paths.h"
#include "support/temp_dir_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>

namespace mirvo::test {

// Set in the copy of the test program that CoreInNetns runs inside a namespace of its own; tests
// that run the core's start and stop (TUN links, the metrics port) run only there.
inline constexpr char kInsideNetnsVariable[] = "MIRVO_TEST_INSIDE_NETNS";
inline bool insideTestNamespace()
{
    return qEnvironmentVariableIsSet(kInsideNetnsVariable);
}

inline QString coreDoublePath(const QString &name)
{
    return test::binPath("doubles/lib%1.so").arg(name);
}

inline QString standInCorePath()
{
    return test::binPath("libXray.so");
}

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// The double's script for one library build, and its call log.
class CoreDoubleScript {
public:
    // A double this process loads from `library`: the script is handed to it.
    explicit CoreDoubleScript(QString library)
        : m_library(std::move(library)), m_scriptPath(m_dir.filePath(QStringLiteral("script.json")))
    {
        set(Json::object());
    }
    // A double another process loads from `library` (the network helper's core): the script lies
    // beside that file, where the double looks for it, and outlives the helper.
    struct Hosted { };
    CoreDoubleScript(Hosted, QString library)
        : m_library(std::move(library)), m_scriptPath(m_library + QStringLiteral(".script")), m_hosted(true)
    {
        set(Json::object());
    }
    ~CoreDoubleScript()
    {
        if (m_hosted)
            QFile::remove(m_scriptPath);
        else
            apply(nullptr);
    }

    // {"CGoPing": {"answer": …}, …}; every call is logged.
    void set(const Json &exports)
    {
        const Json script = {{"callLog", toStdString(m_callLog)}, {"exports", exports}};
        writeBytes(m_scriptPath, jsonCompactBytes(script));
        if (!m_hosted)
            apply(QFile::encodeName(m_scriptPath).constData());
    }

    // The logged calls, oldest first, optionally only those of one export.
    QList<Json> calls(const std::string &name = {}) const
    {
        QList<Json> out;
        for (const QString &line : readText(m_callLog).split(u'\n', Qt::SkipEmptyParts)) {
            const auto call = parseJson(line);
            if (call && (name.empty() || (*call)["export"] == name))
                out.append(*call);
        }
        return out;
    }
    void clearCalls() { QFile::remove(m_callLog); }

private:
    void apply(const char *path)
    {
        // The same path gives the same loaded instance the program binds; it stays loaded so
        // the script outlives this call.
        void *handle = dlopen(QFile::encodeName(m_library).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto setScript = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "MirvoDoubleSetScript"));
        ASSERT_NE(setScript, nullptr);
        setScript(path);
    }

    QTemporaryDir m_dir;
    QString m_library;
    QString m_scriptPath;
    bool m_hosted = false;
    QString m_callLog = m_dir.filePath(QStringLiteral("calls.jsonl"));
};

// Plays the core's part in its tunnel log: after every start call in the double's call log,
// appends `markers` to the error log named by that start's configuration.
class CoreLogWriter {
public:
    CoreLogWriter(const CoreDoubleScript &script, QByteArray markers) : m_script(script), m_markers(std::move(markers))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(15);
    }

private:
    void poll()
    {
        const QList<Json> starts = m_script.calls("CGoRunXrayFromJSON");
        for (; m_seen < starts.size(); ++m_seen) {
            const auto config = parseJsonObject(fromStdString(starts[m_seen]["args"].value("configJSON", "")));
            if (!config || !config->contains("log"))
                continue;
            QFile log(fromStdString((*config)["log"].value("error", "")));
            if (log.open(QIODevice::WriteOnly | QIODevice::Append))
                log.write(m_markers);
        }
    }

    const CoreDoubleScript &m_script;
    QByteArray m_markers;
    QTimer m_timer;
    qsizetype m_seen = 0;
};

// Program folders in a temporary folder, an empty program folder, and the core library chosen
// through MIRVO_LIBXRAY_DLL.
class CoreLibraryFixture : public TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        QDir().mkpath(path(QStringLiteral("program")));
        setWindowsXrayBundleDirectoryOverride(path(QStringLiteral("program")));
        useLibrary(coreDoublePath(QStringLiteral("XrayDouble")));
    }
    void TearDown() override
    {
        qunsetenv(kCoreLibraryPathVariable);
        setWindowsXrayBundleDirectoryOverride(std::nullopt);
        WindowsXrayLibBindings::forgetCachedBindings();
        TempDirFixture::TearDown();
    }

    void useLibrary(const QString &library)
    {
        qputenv(kCoreLibraryPathVariable, QFile::encodeName(library));
        WindowsXrayLibBindings::forgetCachedBindings();
    }

    QString diagLog() const { return readText(windowsXrayLogsDirectory() + QStringLiteral("/mirvo_tunnel_diag.log")); }
};

} // namespace mirvo::test
