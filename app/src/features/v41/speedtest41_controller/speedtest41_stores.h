#pragma once

// Where the speed test keeps what outlives a run: the last 20 results and the user's choice of
// source, in the settings store under keys of their own (not through AppPreferences). A stored
// history that cannot be read is copied aside before anything may replace it.

#include "features/v41/speedtest41_controller/speedtest41_result.h"

#include <QList>
#include <QString>

#include <functional>

namespace mirvo {

inline constexpr auto kSpeedtest41HistoryKey = "speedtest41_history_v1";
inline constexpr auto kSpeedtest41HistoryBackupKey = "speedtest41_history_v1.corrupt";
inline constexpr auto kSpeedtest41SourceKey = "speedtest41_source_v1";
inline constexpr int kSpeedtest41HistoryLimit = 20;

class Speedtest41Store {
public:
    virtual ~Speedtest41Store() = default;
    // Newest first. Throws when the history cannot be read or set aside.
    virtual QList<Speedtest41Result> load() = 0;
    // Throws when the store does not take the list.
    virtual void save(const QList<Speedtest41Result> &results) = 0;
};

class PrefsSpeedtest41Store final : public Speedtest41Store {
public:
    // An unreadable value is copied to the backup key and reads as an empty history; when that
    // copy is not confirmed, FileSystemException("speedtest history backup failed").
    QList<Speedtest41Result> load() override;
    // FileSystemException when the settings store does not confirm the write.
    void save(const QList<Speedtest41Result> &results) override;
};

class Speedtest41Settings {
public:
    virtual ~Speedtest41Settings() = default;
    virtual Speedtest41SourceKind loadSource() = 0; // never throws
    virtual void saveSource(Speedtest41SourceKind kind) = 0; // never throws
};

class PrefsSpeedtest41Settings final : public Speedtest41Settings {
public:
    // `cloudflare` for anything but a stored "yandex", and on any failure.
    Speedtest41SourceKind loadSource() override;
    void saveSource(Speedtest41SourceKind kind) override;
};

// The history as a controller holds it: read from the store once, new results in front. While
// the stored value cannot be read, new results stay in memory and the stored value is never
// overwritten; every later save tries to read it again first.
class Speedtest41History {
public:
    Speedtest41History(Speedtest41Store &store, std::function<void(const QString &)> log);

    const QList<Speedtest41Result> &results() const { return m_results; }
    bool loaded() const { return m_loaded; }

    // Reads the store unless that already worked; false (and a log line) when it fails.
    bool load();
    // Puts the result in front (keeping 20) and writes the list when the store could be read.
    void add(const Speedtest41Result &result);

private:
    Speedtest41Store &m_store;
    std::function<void(const QString &)> m_log;
    QList<Speedtest41Result> m_results;
    bool m_loaded = false;
};

// The class name of an error for a log line ("FileSystemException").
QString speedtest41ErrorTypeName(const std::exception &error);

} // namespace mirvo
