#pragma once

// The per-user settings store: typed values under string keys, kept as one JSON file in the
// application-support folder, loaded on first use. Changes are journaled at once and the file
// is rewritten off the calling thread, once per burst of changes.

#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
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
    // Reads a file whole; nothing and the reason when it exists but cannot be read.
    using FileReader = std::function<std::optional<QByteArray>(const QString &path, QString *error)>;

    // The store of the current application-support folder, loaded at its first use. Asking
    // again after the folder changed (tests point it elsewhere) loads that folder's store.
    static SettingsStore &instance();

    // Name of the file inside the application-support folder.
    static QString fileName();

    explicit SettingsStore(QString filePath, FileReader reader = {});
    // Writes what is still pending and waits for it.
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    const QString &filePath() const { return m_path; }
    // The journal beside the file: changes not yet in the file, one line per change.
    QString journalPath() const;

    bool contains(const QString &key) const;
    QStringList keys() const;
    std::optional<SettingValue> value(const QString &key) const;

    // Nothing when the key is absent; SettingsTypeError when it holds another type.
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    // Each change is kept in memory and appended to the journal before the call returns, so a
    // crash after it loses nothing; the file itself is rewritten once for a burst of changes,
    // on a writer thread. The answer tells whether the change was recorded on disk; the value
    // stays visible to later reads in this process either way.
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value); // a non-finite number is refused (false)
    bool setString(const QString &key, const QString &value);
    bool setStringList(const QString &key, const QStringList &value);
    // Removing an absent key changes nothing and succeeds.
    bool remove(const QString &key);

    // Changes made while a batch is open are recorded as one journal line when the last open
    // batch closes (a reset of many keys costs one append). The answer of a change made inside
    // is true; `close` tells whether the batch reached the disk.
    class Batch {
    public:
        explicit Batch(SettingsStore &store);
        ~Batch();
        bool close();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        SettingsStore *m_store;
    };

    // Writes the file now with every change so far and waits for it; whether it succeeded.
    bool flush();

    // Forgets the memory copy and reads the file (and its journal) again.
    void reload();

    // Why the last load or write failed ("settings: disk full while writing settings.json");
    // empty once one has succeeded.
    QString lastError() const;

private:
    struct Writer;

    bool put(const QString &key, std::optional<SettingValue> value);
    bool record(const QByteArray &line);
    bool endBatch();
    void ensureLoaded() const;
    bool load();
    // Drops the journal after its first `length` bytes.
    void cutJournal(qint64 length);
    bool writeSnapshot();
    void setError(const QString &text) const;

    QString m_path;
    FileReader m_reader;
    // Written only on the calling thread, under the writer's lock; the writer thread copies it.
    std::map<QString, SettingValue> m_values;
    // False while the file exists but cannot be read: nothing may overwrite it until a load
    // works, and every access tries again.
    bool m_loaded = false;
    int m_batchDepth = 0;
    std::map<QString, std::optional<SettingValue>> m_batch;
    std::unique_ptr<Writer> m_writer;
};
} // namespace mirvo
