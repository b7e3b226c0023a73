#pragma once

// The per-user settings store: typed values under string keys, kept as one JSON file in the
// application-support folder, loaded on first use and written through on every change.

#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>

namespace mirvo {

using SettingValue = std::variant<bool, qint64, double, QString, QStringList>;

// A stored value has another type than its reader expects. Nothing converts between types.
class SettingsTypeError : public TypeError {
public:
    SettingsTypeError(const QString &key, const char *expected);
    const QString &key() const { return m_key; }

private:
    QString m_key;
};

class SettingsStore {
public:
    // The store of the current application-support folder, loaded at its first use. Asking
    // again after the folder changed (tests point it elsewhere) loads that folder's store.
    static SettingsStore &instance();

    // Name of the file inside the application-support folder.
    static QString fileName();

    explicit SettingsStore(QString filePath);

    const QString &filePath() const { return m_path; }

    bool contains(const QString &key) const;
    QStringList keys() const;
    std::optional<SettingValue> value(const QString &key) const;

    // Nothing when the key is absent; SettingsTypeError when it holds another type.
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    // Each change is kept in memory and written to disk at once. The answer tells whether the
    // file was written; the value stays visible to later reads in this process either way.
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value); // a non-finite number is refused (false)
    bool setString(const QString &key, const QString &value);
    bool setStringList(const QString &key, const QStringList &value);
    // Removing an absent key changes nothing and succeeds.
    bool remove(const QString &key);

    // Forgets the memory copy and reads the file again.
    void reload();

private:
    bool put(const QString &key, SettingValue value);
    void load();
    bool persist() const;

    QString m_path;
    std::map<QString, SettingValue> m_values;
};

} // namespace mirvo
