// The settings page's "reset to defaults" writes about fifty keys in a row on the UI thread. It
// must not wait for the disk once per key: this keeps the cost of the call, and of the one
// rewrite of the file that follows it, in view.

#include "bench_support.h"
#include "core/app_paths.h"
#include "data/app_preferences.h"
#include "data/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace mirvo;

namespace {

// The reset never waits, so its task has finished when the call returns.
void resetOnce()
{
    QCoro::Task<void> task = AppPreferences().resetUserPreferencesToDefaults();
    if (!task.isReady())
        std::abort();
}

struct Folder {
    Folder()
    {
        AppFolders folders;
        folders.applicationSupport = dir.path();
        folders.temporary = dir.path();
        AppPaths::overrideFolders(folders);
        // A store as a user's looks after a while: a few dozen keys.
        for (int i = 0; i < 40; ++i)
            SettingsStore::instance().setString(QStringLiteral("kept_%1_v1").arg(i), QStringLiteral("value %1").arg(i));
        SettingsStore::instance().flush();
    }
    ~Folder() { SettingsStore::instance().flush(); }
    QTemporaryDir dir;
};

void BM_PreferencesReset(benchmark::State &state)
{
    Folder folder;
    for (auto _ : state)
        resetOnce();
}
BENCHMARK(BM_PreferencesReset)->Unit(benchmark::kMicrosecond);

// The call and the durable rewrite of the file it causes, as at an exit right after a reset.
void BM_PreferencesResetAndFlush(benchmark::State &state)
{
    Folder folder;
    for (auto _ : state) {
        resetOnce();
        SettingsStore::instance().flush();
    }
}
BENCHMARK(BM_PreferencesResetAndFlush)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    QCoreApplication app(argc, argv);
    return mirvo::bench::runBenchmarks(argc, argv);
}
