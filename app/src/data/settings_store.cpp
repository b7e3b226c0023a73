/*
 * Holds settings as a map of typed values and saves changes in two steps: put updates the map and
 * record appends a line to a journal, then a background thread rewrites the whole JSON file
 * through writeSnapshot and empties the journal. load goes the other way, reading the file and
 * replaying the journal over it. While the file cannot be read, changes still reach the journal
 * but the file is not rewritten. An open Batch holds its changes back and journals them as one
 * line. The getters read the map without the mutex, so they and the setters belong on one thread.
 */
#include "data/settings_store.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

// An absent key gives nothing, a value of another type throws. There is no conversion: getDouble
// on a key stored with setInt(5) throws, because the variant holds a qint64.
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
            // One item that is not a string rejects the whole list, so a list is never loaded with
            // gaps. An empty array is a valid empty list.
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

std::optional<QByteArray> readWholeFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll returns the bytes it got even when it stops on an error, so without this check a
    // partly read file would pass for a whole one.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

// One journal line: the changed keys with their new values, null for a removed key.
QByteArray journalLine(const std::map<QString, std::optional<SettingValue>> &changes)
{
    Json line = Json::object();
    for (const auto &[key, value] : changes)
        line[toStdString(key)] = value ? toJson(*value) : Json(nullptr);
    // JSON escapes line breaks inside strings, so the newline added here is the only one and can
    // end the record. Setting a to 1 and removing b gives {"a":1,"b":null} and a newline.
    return jsonCompactBytes(line) + '\n';
}

// Changes of later starts of the journal over the loaded file; a torn last line (a power cut in
// the middle of an append) is skipped.
void replayJournal(const QByteArray &journal, std::map<QString, SettingValue> &values)
{
    for (const QByteArray &line : journal.split('\n')) {
        if (line.isEmpty())
            continue;
        const std::optional<Json> changes = parseJsonBytes(line);
        if (!changes || !changes->is_object())
            continue;
        // Lines apply in the order they were appended, so the last change of a key wins. They hold
        // final values, not differences, so replaying lines the file already contains changes
        // nothing.
        for (auto it = changes->begin(); it != changes->end(); ++it) {
            const QString key = fromStdString(it.key());
            if (it.value().is_null()) {
                values.erase(key);
            } else if (auto value = fromJson(it.value())) {
                values.insert_or_assign(key, std::move(*value));
            }
        }
    }
}

// How long the writer lets a burst of changes go on before it rewrites the file.
constexpr auto kCoalesceDelay = std::chrono::milliseconds(20);

} // namespace

// State shared between the store and its writer thread. Where both mutexes are needed,
// snapshotting is taken before mutex; the reverse order could deadlock.
struct SettingsStore::Writer {
    std::mutex mutex; // guards the fields below, the store's values and its loaded flag
    std::condition_variable wake;
    bool pending = false; // the values changed since the file was last written
    bool stop = false;
    // Opened by the first record and then kept open until the store is destroyed.
    int journalFd = -1;
    qint64 journalLength = 0; // bytes appended and not yet covered by a written file
    // Text of the last failed load or write, cleared by the next one that succeeds.
    QString error;
    std::mutex snapshotting; // one file write at a time, from the thread or a flush
    std::thread thread;
};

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
    if (!store || store->filePath() != path) {
        // The old store goes first, so its thread has ended and its last changes are written
        // before another store opens. References to the old store are invalid from here on.
        store.reset();
        store = std::make_unique<SettingsStore>(path);
    }
    return *store;
}

// A given reader is used for both the settings file and the journal. A failed load does not fail
// the construction; later accesses try again.
SettingsStore::SettingsStore(QString filePath, FileReader reader)
    : m_path(std::move(filePath)), m_reader(reader ? std::move(reader) : FileReader(readWholeFile)),
      m_writer(std::make_unique<Writer>())
{
    load();
}

SettingsStore::~SettingsStore()
{
    // The thread returns on stop without writing, so it is joined first and what it left is
    // written below. A journal that still has bytes counts as unwritten even when nothing is
    // pending, as after a failed rewrite.
    if (m_writer->thread.joinable()) {
        {
            std::lock_guard lock(m_writer->mutex);
            m_writer->stop = true;
        }
        m_writer->wake.notify_all();
        m_writer->thread.join();
    }
    bool unwritten = false;
    {
        std::lock_guard lock(m_writer->mutex);
        unwritten = m_loaded && (m_writer->pending || m_writer->journalLength > 0);
    }
    // A folder removed meanwhile (a test's temporary one) is not made again just for this.
    if (unwritten && QFileInfo(m_path).absoluteDir().exists())
        writeSnapshot();
    // Closed last, since writeSnapshot empties the journal through this descriptor.
    if (m_writer->journalFd >= 0)
        ::close(m_writer->journalFd);
}

QString SettingsStore::journalPath() const
{
    return m_path + QStringLiteral(".journal");
}

QString SettingsStore::lastError() const
{
    std::lock_guard lock(m_writer->mutex);
    return m_writer->error;
}

// Takes the mutex, so it must not be called with it held.
void SettingsStore::setError(const QString &text) const
{
    {
        std::lock_guard lock(m_writer->mutex);
        // Every access retries a failed load; the log says it once.
        if (m_writer->error == text)
            return;
        m_writer->error = text;
    }
    qWarning().noquote() << text;
}

// Reads into a local map and replaces m_values only at the end, so a failure leaves the values and
// the loaded flag as they were. The mutex is not held throughout, because setError, cutJournal and
// record lock it themselves.
bool SettingsStore::load()
{
    std::map<QString, SettingValue> values;
    QString error;
    if (QFileInfo::exists(m_path)) {
        const std::optional<QByteArray> bytes = m_reader(m_path, &error);
        if (!bytes) {
            // Never taken for an empty store: the next write would erase every other key.
            setError(QStringLiteral("settings: cannot read %1 (%2)").arg(QFileInfo(m_path).fileName(), error));
            return false;
        }
        const std::optional<Json> root = parseJsonBytes(*bytes);
        if (!root || !root->is_object()) {
            // Keep the damaged file for inspection instead of overwriting it with the next change.
            const QString aside = m_path + QStringLiteral(".corrupt");
            // QFile::rename does not overwrite an existing file, so an earlier damaged copy has to
            // go first. Loading then continues with an empty map and whatever the journal holds.
            QFile::remove(aside);
            QFile::rename(m_path, aside);
            qWarning() << "settings: unreadable file moved to" << aside;
        } else {
            for (auto it = root->begin(); it != root->end(); ++it) {
                if (auto value = fromJson(it.value()))
                    values.emplace(fromStdString(it.key()), std::move(*value));
                else
                    qWarning() << "settings: skipped a value of unsupported type under" << fromStdString(it.key());
            }
        }
    }
    bool journaled = false;
    if (QFileInfo::exists(journalPath())) {
        const std::optional<QByteArray> journal = m_reader(journalPath(), &error);
        if (!journal) {
            setError(QStringLiteral("settings: cannot read %1 (%2)").arg(QFileInfo(journalPath()).fileName(), error));
            return false;
        }
        replayJournal(*journal, values);
        journaled = !journal->isEmpty();
        // A torn last line would swallow the next change appended after it.
        const qsizetype whole = journal->lastIndexOf('\n') + 1;
        // With 50 bytes and the last newline at index 39, whole is 40 and the last 10 bytes are
        // cut. Without a newline lastIndexOf gives -1, whole is 0 and everything is cut.
        if (whole < journal->size())
            cutJournal(whole);
    }
    {
        std::lock_guard lock(m_writer->mutex);
        m_values = std::move(values);
        m_loaded = true;
        m_writer->error.clear();
    }
    // Changes a crash left in the journal go into the file.
    if (journaled)
        record({});
    return true;
}

// Uses the writer's descriptor when it is open, otherwise a temporary one. In the second case
// journalLength stays untouched, because record reads the real length when it opens the journal.
void SettingsStore::cutJournal(qint64 length)
{
    Writer &w = *m_writer;
    std::lock_guard lock(w.mutex);
    int fd = w.journalFd;
    if (fd < 0)
        fd = ::open(QFile::encodeName(journalPath()).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::ftruncate(fd, length) != 0)
        qWarning() << "settings: cannot cut the torn end of the journal";
    else if (fd == w.journalFd)
        w.journalLength = length;
    if (fd >= 0 && fd != w.journalFd)
        ::close(fd);
}

// After a failed load each access tries again, so the store recovers once the file can be read.
void SettingsStore::ensureLoaded() const
{
    if (!m_loaded)
        const_cast<SettingsStore *>(this)->load();
}

void SettingsStore::reload()
{
    load();
}

// Appends one line and schedules a rewrite of the file. Returns false when the append fails, and
// also while the settings are not loaded, although the line is then in the journal.
bool SettingsStore::record(const QByteArray &line)
{
    Writer &w = *m_writer;
    bool ok = true;
    {
        std::lock_guard lock(w.mutex);
        if (w.journalFd < 0) {
            QDir().mkpath(QFileInfo(m_path).absolutePath());
            // O_APPEND makes each write go to the current end. After the journal is cut to 0, a
            // plain descriptor would write on at its old offset and leave a gap of zero bytes.
            w.journalFd = ::open(QFile::encodeName(journalPath()).constData(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
            // Lines left by an earlier run count too; otherwise undoing a failed append would cut
            // them off.
            struct stat info {};
            if (w.journalFd >= 0 && ::fstat(w.journalFd, &info) == 0)
                w.journalLength = info.st_size;
        }
        const char *data = line.constData();
        qsizetype left = line.size();
        int code = w.journalFd < 0 ? errno : 0;
        // write may take only part of the line or be interrupted by a signal, so the loop goes on
        // with the rest until all is written or a real error occurs.
        while (code == 0 && left > 0) {
            const ssize_t n = ::write(w.journalFd, data, size_t(left));
            if (n < 0 && errno != EINTR) {
                code = errno;
            } else if (n > 0) {
                data += n;
                left -= n;
            }
        }
        if (code != 0) {
            // A part of a line would spoil the lines after it.
            if (w.journalFd >= 0 && ::ftruncate(w.journalFd, w.journalLength) != 0)
                qWarning() << "settings: cannot undo a partial journal line";
            w.error = QStringLiteral("settings: ") + describeWriteFailure({code}, QFileInfo(m_path).fileName());
            ok = false;
        } else {
            w.journalLength += line.size();
            w.pending = true;
        }
        // The thread starts with the first record, so a store that is only read has none. It waits
        // for the mutex held here before it looks at anything.
        if (!w.thread.joinable())
            w.thread = std::thread([this] {
                Writer &t = *m_writer;
                std::unique_lock lock(t.mutex);
                for (;;) {
                    t.wake.wait(lock, [&] { return t.pending || t.stop; });
                    // A burst of changes (a reset, a slider) ends in one write.
                    if (t.wake.wait_for(lock, kCoalesceDelay, [&] { return t.stop; }))
                        return;
                    // writeSnapshot locks the same mutex, which is not recursive, so it must be
                    // released first.
                    lock.unlock();
                    writeSnapshot();
                    lock.lock();
                }
            });
    }
    if (!ok) {
        qWarning().noquote() << lastError();
        return false;
    }
    m_writer->wake.notify_all();
    return m_loaded;
}

bool SettingsStore::writeSnapshot()
{
    Writer &w = *m_writer;
    std::lock_guard one(w.snapshotting);
    std::map<QString, SettingValue> values;
    qint64 covered = 0;
    {
        // A copy is quick; the calling thread is held up only for that long.
        std::lock_guard lock(w.mutex);
        // Cleared before the copy, so a change made during the write sets it again and causes
        // another pass. After a failed write it stays clear, which keeps the thread from retrying
        // in a tight loop.
        w.pending = false;
        // Without a successful load the map lacks the keys still in the file, and writing it would
        // erase them.
        if (!m_loaded)
            return false;
        values = m_values;
        // If covered is 120 and a 30-byte line arrives during the write, the length is 150 and the
        // journal is kept whole.
        covered = w.journalLength;
    }
    Json root = Json::object();
    for (const auto &[key, value] : values)
        root[toStdString(key)] = toJson(value);
    const std::optional<FileWriteFailure> failure = writeFileAtomically(m_path, jsonCompactBytes(root), 0600);
    std::lock_guard lock(w.mutex);
    if (failure) {
        // The journal still holds every change; the next change or the exit tries again.
        w.error = QStringLiteral("settings: ") + describeWriteFailure(*failure, QFileInfo(m_path).fileName());
        qWarning().noquote() << w.error;
        return false;
    }
    w.error.clear();
    // Lines appended meanwhile are not in this file: the journal stays until a later write.
    if (w.journalLength == covered && w.journalFd >= 0 && ::ftruncate(w.journalFd, 0) == 0)
        w.journalLength = 0;
    return true;
}

// Writes on the calling thread, even when nothing has changed. False means the settings are not
// loaded or the write failed.
bool SettingsStore::flush()
{
    ensureLoaded();
    return writeSnapshot();
}

bool SettingsStore::contains(const QString &key) const
{
    ensureLoaded();
    return m_values.count(key) != 0;
}

QStringList SettingsStore::keys() const
{
    ensureLoaded();
    QStringList out;
    for (const auto &entry : m_values)
        out.append(entry.first);
    return out;
}

std::optional<SettingValue> SettingsStore::value(const QString &key) const
{
    ensureLoaded();
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<bool> SettingsStore::getBool(const QString &key) const
{
    ensureLoaded();
    return typed<bool>(m_values, key, "bool");
}

std::optional<qint64> SettingsStore::getInt(const QString &key) const
{
    ensureLoaded();
    return typed<qint64>(m_values, key, "int");
}

std::optional<double> SettingsStore::getDouble(const QString &key) const
{
    ensureLoaded();
    return typed<double>(m_values, key, "double");
}

std::optional<QString> SettingsStore::getString(const QString &key) const
{
    ensureLoaded();
    return typed<QString>(m_values, key, "String");
}

std::optional<QStringList> SettingsStore::getStringList(const QString &key) const
{
    ensureLoaded();
    return typed<QStringList>(m_values, key, "List<String>");
}

// No value means removal. The map changes before the journal, so getters see the new value at
// once, also inside a batch. There the true returned says only that the change is held, not that
// it is on disk.
bool SettingsStore::put(const QString &key, std::optional<SettingValue> value)
{
    ensureLoaded();
    {
        std::lock_guard lock(m_writer->mutex);
        if (value)
            m_values.insert_or_assign(key, *value);
        else
            m_values.erase(key);
    }
    if (m_batchDepth > 0) {
        // A key changed several times in a batch keeps only its last value.
        m_batch.insert_or_assign(key, std::move(value));
        return true;
    }
    return record(journalLine({{key, std::move(value)}}));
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
    // JSON has no NaN or infinity, so these are refused and the stored value stays.
    if (!std::isfinite(value))
        return false;
    return put(key, value);
}

bool SettingsStore::remove(const QString &key)
{
    ensureLoaded();
    // While the file cannot be read the key may well be in it, so the removal is journaled.
    if (m_loaded && m_values.count(key) == 0)
        return true;
    return put(key, std::nullopt);
}

// With two nested batches the inner close takes the depth from 2 to 1 and writes nothing; the
// outer one reaches 0 and writes. All changes share one line, so after a crash they are replayed
// together or not at all.
bool SettingsStore::endBatch()
{
    if (--m_batchDepth > 0 || m_batch.empty())
        return true;
    const QByteArray line = journalLine(m_batch);
    m_batch.clear();
    return record(line);
}

SettingsStore::Batch::Batch(SettingsStore &store) : m_store(&store)
{
    ++store.m_batchDepth;
}

SettingsStore::Batch::~Batch()
{
    close();
}

// Clearing m_store makes a second close, or the destructor after it, do nothing, so the depth
// drops once per batch. The destructor discards the result; call this directly to learn whether
// the write worked.
bool SettingsStore::Batch::close()
{
    if (!m_store)
        return true;
    SettingsStore *store = std::exchange(m_store, nullptr);
    return store->endBatch();
}

} // namespace mirvo
