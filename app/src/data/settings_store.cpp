#include "data/settings_store.h"

#include "core/app_paths.h"
#include "core/json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <memory>

namespace mirvo {

namespace {

template<typename T>
std::optional<T> typed(const std::map<QString, SettingValue> &values, const QString &key, const char *expected)
{
    const auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    if (const T *v = std::get_if<T>(&it->second))
        return *v;
    throw SettingsTypeError(key, expected);
}

std::optional<SettingValue> fromJson(const Json &value)
{
    if (value.is_boolean())
        return SettingValue(value.get<bool>());
    if (value.is_number_integer())
        return SettingValue(static_cast<qint64>(value.get<std::int64_t>()));
    if (value.is_number_float())
        return SettingValue(value.get<double>());
    if (value.is_string())
        return SettingValue(fromStdString(value.get<std::string>()));
    if (value.is_array()) {
        QStringList list;
        for (const Json &item : value) {
            if (!item.is_string())
                return std::nullopt;
            list.append(fromStdString(item.get<std::string>()));
        }
        return SettingValue(list);
    }
    return std::nullopt;
}

Json toJson(const SettingValue &value)
{
    return std::visit(
        [](const auto &v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return toStdString(v);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json list = Json::array();
                for (const QString &s : v)
                    list.push_back(toStdString(s));
                return list;
            } else if constexpr (std::is_same_v<T, qint64>) {
                return static_cast<std::int64_t>(v);
            } else {
                return v;
            }
        },
        value);
}

} // namespace

SettingsTypeError::SettingsTypeError(const QString &key, const char *expected)
    : TypeError(QStringLiteral("type error: the setting %1 does not hold a %2").arg(key, QLatin1String(expected))),
      m_key(key)
{ }

QString SettingsStore::fileName()
{
    return QStringLiteral("settings.json");
}

SettingsStore &SettingsStore::instance()
{
    static std::unique_ptr<SettingsStore> store;
    const QString path = AppPaths::supportFile(fileName());
    if (!store || store->filePath() != path)
        store = std::make_unique<SettingsStore>(path);
    return *store;
}

SettingsStore::SettingsStore(QString filePath) : m_path(std::move(filePath))
{
    load();
}

void SettingsStore::load()
{
    m_values.clear();
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "settings: cannot read" << m_path << file.errorString();
        return;
    }
    const std::optional<Json> root = parseJsonBytes(file.readAll());
    file.close();
    if (!root || !root->is_object()) {
        // Keep the damaged file for inspection instead of overwriting it with the next change.
        const QString aside = m_path + QStringLiteral(".corrupt");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        qWarning() << "settings: unreadable file moved to" << aside;
        return;
    }
    for (auto it = root->begin(); it != root->end(); ++it) {
        if (auto value = fromJson(it.value()))
            m_values.emplace(fromStdString(it.key()), std::move(*value));
        else
            qWarning() << "settings: skipped a value of unsupported type under" << fromStdString(it.key());
    }
}

void SettingsStore::reload()
{
    load();
}

bool SettingsStore::persist() const
{
    Json root = Json::object();
    for (const auto &[key, value] : m_values)
        root[toStdString(key)] = toJson(value);

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "settings: cannot write" << m_path << file.errorString();
        return false;
    }
    file.write(jsonCompactBytes(root));
    if (!file.commit()) {
        qWarning() << "settings: cannot write" << m_path << file.errorString();
        return false;
    }
    return true;
}

bool SettingsStore::contains(const QString &key) const
{
    return m_values.count(key) != 0;
}

QStringList SettingsStore::keys() const
{
    QStringList out;
    for (const auto &entry : m_values)
        out.append(entry.first);
    return out;
}

std::optional<SettingValue> SettingsStore::value(const QString &key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<bool> SettingsStore::getBool(const QString &key) const
{
    return typed<bool>(m_values, key, "bool");
}

std::optional<qint64> SettingsStore::getInt(const QString &key) const
{
    return typed<qint64>(m_values, key, "int");
}

std::optional<double> SettingsStore::getDouble(const QString &key) const
{
    return typed<double>(m_values, key, "double");
}

std::optional<QString> SettingsStore::getString(const QString &key) const
{
    return typed<QString>(m_values, key, "String");
}

std::optional<QStringList> SettingsStore::getStringList(const QString &key) const
{
    return typed<QStringList>(m_values, key, "List<String>");
}

bool SettingsStore::put(const QString &key, SettingValue value)
{
    m_values.insert_or_assign(key, std::move(value));
    return persist();
}

bool SettingsStore::setBool(const QString &key, bool value)
{
    return put(key, value);
}
bool SettingsStore::setInt(const QString &key, qint64 value)
{
    return put(key, value);
}
bool SettingsStore::setString(const QString &key, const QString &value)
{
    return put(key, value);
}
bool SettingsStore::setStringList(const QString &key, const QStringList &value)
{
    return put(key, value);
}

bool SettingsStore::setDouble(const QString &key, double value)
{
    if (!std::isfinite(value))
        return false;
    return put(key, value);
}

bool SettingsStore::remove(const QString &key)
{
    if (m_values.erase(key) == 0)
        return true;
    return persist();
}

} // namespace mirvo
