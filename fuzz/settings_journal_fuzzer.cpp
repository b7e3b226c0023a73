// Any bytes as the settings journal a crash left behind: the store loads them without crashing,
// and what it loaded is what the next start finds.

#include "data/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <variant>

using namespace mirvo;

namespace {

// A number too large for a double reads as infinity, which JSON cannot write: such a value is
// not expected to come back.
std::map<QString, SettingValue> contents(const SettingsStore &store)
{
    std::map<QString, SettingValue> values;
    for (const QString &key : store.keys()) {
        const SettingValue value = *store.value(key);
        if (const double *number = std::get_if<double>(&value); number && !std::isfinite(*number))
            continue;
        values.emplace(key, value);
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    QFile::remove(path);
    QFile journal(path + QStringLiteral(".journal"));
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    journal.write(reinterpret_cast<const char *>(data), qint64(size));
    journal.close();

    std::map<QString, SettingValue> loaded;
    {
        SettingsStore first(path);
        loaded = contents(first);
        // A change after whatever the journal ended with is kept too.
        if (!first.setString(QStringLiteral("fuzz_after"), QStringLiteral("kept")))
            std::abort();
        loaded.insert_or_assign(QStringLiteral("fuzz_after"), SettingValue(QStringLiteral("kept")));
    }
    const SettingsStore second(path);
    if (contents(second) != loaded)
        std::abort();
    return 0;
}
