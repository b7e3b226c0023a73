/*
 * Stores the result history as one JSON text and the chosen source as a plain name in the shared
 * settings store. A new result enters through Speedtest41History::add, which loads the stored list
 * first, puts the result in front, trims the tail and saves the whole list again. The store
 * signals failure by throwing, and the history turns that into a log line. The source choice falls
 * back or gives up silently instead.
 */
#include "features/v41/speedtest41_controller/speedtest41_stores.h"

#include "core/errors.h"
#include "core/json.h"
#include "data/settings_store.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <typeinfo>

namespace mirvo {

QList<Speedtest41Result> PrefsSpeedtest41Store::load()
{
    SettingsStore &store = SettingsStore::instance();
    const std::optional<QString> text = store.getString(QLatin1String(kSpeedtest41HistoryKey));
    if (!text)
        return {};
    const std::optional<Json> decoded = parseJson(*text);
    if (decoded && decoded->is_array())
        return speedtest41ParseHistory(*decoded);
    // Kept as it was, so that nothing of a history this build cannot read is lost.
    if (!store.setString(QLatin1String(kSpeedtest41HistoryBackupKey), *text))
        throw FileSystemException(QStringLiteral("speedtest history backup failed"));
    // An empty list counts as a successful read, so the next save replaces the unreadable text.
    // That is why an unconfirmed backup has to throw before this point.
    return {};
}

void PrefsSpeedtest41Store::save(const QList<Speedtest41Result> &results)
{
    Json list = Json::array();
    for (const Speedtest41Result &result : results)
        list.push_back(result.toJson());
    if (!SettingsStore::instance().setString(QLatin1String(kSpeedtest41HistoryKey), jsonCompact(list)))
        throw FileSystemException(QStringLiteral("speedtest history write failed"));
}

Speedtest41SourceKind PrefsSpeedtest41Settings::loadSource()
{
    try {
        const std::optional<QString> name = SettingsStore::instance().getString(QLatin1String(kSpeedtest41SourceKey));
        // An absent value compares unequal to the text, so it takes the default below.
        if (name == QLatin1String("yandex"))
            return Speedtest41SourceKind::yandex;
    } catch (const std::exception &) {
    }
    return Speedtest41SourceKind::cloudflare;
}

void PrefsSpeedtest41Settings::saveSource(Speedtest41SourceKind kind)
{
    try {
        // loadSource recognises only the text "yandex", so the name written for that kind must
        // stay exactly that.
        SettingsStore::instance().setString(QLatin1String(kSpeedtest41SourceKey), speedtest41SourceKindName(kind));
    } catch (const std::exception &) {
    }
}

Speedtest41History::Speedtest41History(Speedtest41Store &store, std::function<void(const QString &)> log)
    : m_store(store), m_log(std::move(log))
{
}

bool Speedtest41History::load()
{
    if (m_loaded)
        return true;
    try {
        m_results = m_store.load();
        // Set only after the store has returned, so a throwing load leaves it false and the next
        // add tries again.
        m_loaded = true;
        return true;
    } catch (const std::exception &error) {
        m_log(QStringLiteral("спидтест: историю не удалось прочитать (") + speedtest41ErrorTypeName(error) + u')');
        return false;
    }
}

void Speedtest41History::add(const Speedtest41Result &result)
{
    // Loading replaces the whole list, so it must come before the new result is put in front.
    const bool readable = load();
    m_results.prepend(result);
    // With 20 results held, the new one makes 21 and the cut drops the last, which is the oldest.
    if (m_results.size() > kSpeedtest41HistoryLimit)
        m_results.resize(kSpeedtest41HistoryLimit);
    if (!readable) {
        m_log(QStringLiteral("спидтест: историю не перезаписываю — прежняя не прочитана"));
        return;
    }
    try {
        // If this fails the list stays in memory, and the next add writes it whole again.
        m_store.save(m_results);
    } catch (const std::exception &error) {
        m_log(QStringLiteral("спидтест: историю не удалось сохранить (") + speedtest41ErrorTypeName(error) + u')');
    }
}

QString speedtest41ErrorTypeName(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    // The demangler allocates its buffer with malloc, hence std::free as the deleter. On a
    // non-zero status the mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    QString name = QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
    // The namespace says nothing to whoever reads the log.
    const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
    // For "std::bad_alloc" the scope is found at 3, and the text from 5 on gives "bad_alloc".
    return scope >= 0 ? name.mid(scope + 2) : name;
}

} // namespace mirvo
