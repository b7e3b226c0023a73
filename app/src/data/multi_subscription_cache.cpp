#include "data/multi_subscription_cache.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/data_folder.h"
#include "core/errors.h"
#include "core/heap_prefault.h"
#include "core/json.h"
#include "core/json_grammar.h"
#include "core/text_block.h"
#include "core/text_util.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/server_host_ids.h"
#include "domain/stable_selection_key.h"
#include "domain/subscription_parser.h"
#include "native/xray/share_uri.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

// Runs on a worker thread. `write` hands the file its text piece by piece and answers false when
// a piece could not be written. The empty text on success, else what went wrong.
QString writeReplacing(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    // The cache holds subscription tokens and server credentials: owner-only, from the first
    // byte on (the temporary file becomes the cache by a rename), and never written through a
    // link planted in its place.
    const QFileInfo target(path);
    int error = 0;
    const std::optional<DataFolder> folder = DataFolder::open(target.absolutePath(), true, &error);
    if (!folder || !folder->restrictToOwner())
        return QStringLiteral("cannot create the folder %1").arg(target.absolutePath());
    QString temporary;
    const int fd = folder->createTemporary(target.fileName(), S_IRUSR | S_IWUSR, &temporary);
    if (fd < 0)
        return describeWriteFailure({errno}, target.fileName());
    QFile file;
    bool written = false;
    try {
        written = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && write(file) && file.flush();
    } catch (...) {
        file.close();
        ::close(fd);
        folder->remove(temporary);
        throw;
    }
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        ::close(fd);
        folder->remove(temporary);
        return reason.isEmpty() ? QStringLiteral("write failed") : reason;
    }
    if (const auto failure = folder->commit(fd, temporary, target.fileName()))
        return describeWriteFailure(*failure, target.fileName());
    return {};
}

// Writes the cache text, the compact form of {"version":1,"subscriptions":[…]}, one server at a
// time in pieces of about a megabyte: the text of a large subscription is never whole in memory,
// let alone its document (several times the size of its text). Each server's ping-measure
// configurations are built here, as its text is written, and let go with it. False when a piece
// could not be written.
bool writeEncoded(QIODevice &file, const QList<SubscriptionEntry> &entries)
{
    constexpr size_t kPieceBytes = 1 << 20;
    bool written = true;
    const auto writePiece = [&](std::string &piece) {
        written = written && file.write(piece.data(), qint64(piece.size())) == qint64(piece.size());
        piece.clear();
    };
    std::string out = R"({"version":1,"subscriptions":[)";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ',';
        const SubscriptionEntry &entry = entries.at(i);
        SubscriptionEntry withoutServers = entry;
        withoutServers.parsed.servers.clear();
        const Json json = withoutServers.toJson();
        appendJsonCompact(out, json, &json.at("parsed").at("servers"), [&](std::string &text) {
            text += '[';
            for (qsizetype j = 0; j < entry.parsed.servers.size(); ++j) {
                if (j > 0)
                    text += ',';
                appendJsonCompact(text, entry.parsed.servers.at(j).toJson());
                if (text.size() >= kPieceBytes)
                    writePiece(text);
            }
            text += ']';
        });
    }
    out += "]}";
    writePiece(out);
    return written;
}

std::optional<QByteArray> readCacheFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read at the file's size: readAll grows its buffer by doubling, which for a large cache
    // reserves twice its size. Whatever the file gained since its size was read follows.
    QByteArray bytes(file.size(), Qt::Uninitialized);
    const qint64 read = file.read(bytes.data(), bytes.size());
    if (read < 0)
        return std::nullopt;
    bytes.truncate(read);
    bytes += file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Reads a stored server of the form the program writes for a share link straight from its text:
// its own texts and numbers, and the ping-measure configurations, which a restore lets go (the
// server's builder makes them again when asked), only looked at for whether there are any, neither
// copied nor decoded. Those configurations are most of a stored server's text and nearly all of
// what reading it as a document cost. A text of any other form (another key, a repeated one, a
// value of another type, an escape or a blank where a configuration starts, anything the document
// reader refuses) gives nothing, and the server is read as a document: the servers read here are
// the ones that reading gives.
class StoredServerReader {
public:
    std::optional<SubscriptionServer> read(const char *begin, const char *end)
    {
        m_at = begin;
        m_end = end;
        SubscriptionServer server;
        bool configured = false;
        unsigned seen = 0;
        if (!take('{'))
            return std::nullopt;
        skipBlanks();
        if (take('}'))
            return std::nullopt; // an empty object: the document reader's to judge
        for (;;) {
            skipBlanks();
            std::string_view key;
            if (!readKey(key))
                return std::nullopt;
            const int field = fieldOf(key);
            if (field < 0 || (seen & (1u << field)))
                return std::nullopt;
            seen |= 1u << field;
            skipBlanks();
            if (!take(':'))
                return std::nullopt;
            skipBlanks();
            if (!readField(Field(field), server, configured))
                return std::nullopt;
            skipBlanks();
            if (take('}'))
                break;
            if (!take(','))
                return std::nullopt;
        }
        skipBlanks();
        if (m_at != m_end)
            return std::nullopt;
        server.stableSelectionKey = trimText(server.stableSelectionKey);
        m_protocols.share(server.protocol);
        m_names.share(server.name);
        server.compactTexts();
        if (configured)
            server.pingMeasure = SubscriptionParser::standardPingMeasure();
        return server;
    }

private:
    enum Field {
        Protocol,
        Host,
        Port,
        Name,
        Raw,
        StableSelectionKey,
        ServerDescription,
        CommentHint,
        PingMeasureJson,
        PingMeasureCandidateJsons,
        MirvoHostId
    };

    static int fieldOf(std::string_view key)
    {
        static constexpr std::string_view kNames[] = {"protocol", "host", "port", "name", "raw", "stableSelectionKey",
            "serverDescription", "commentHint", "pingMeasureJson", "pingMeasureCandidateJsons", "mirvoHostId"};
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (kNames[i] == key)
                return int(i);
        }
        return -1;
    }

    bool readField(Field field, SubscriptionServer &server, bool &configured)
    {
        switch (field) {
        case Protocol:
            return readText(server.protocol);
        case Host:
            return readText(server.host);
        case Name:
            return readText(server.name);
        case Raw:
            return readText(server.raw);
        case StableSelectionKey:
            return readText(server.stableSelectionKey);
        case ServerDescription:
            return readOptionalText(server.serverDescription);
        case CommentHint:
            return readOptionalText(server.commentHint);
        case Port:
            // Out of the link parser's range: the document reader says why the entry is refused.
            return readWhole(server.port) && (!server.port || isSharePortInRange(*server.port));
        case MirvoHostId:
            return readWhole(server.mirvoHostId);
        case PingMeasureJson:
            return readConfiguration(configured);
        case PingMeasureCandidateJsons:
            return readConfigurations(configured);
        }
        return false;
    }

    // A key without escapes, as the program writes every key.
    bool readKey(std::string_view &key)
    {
        if (!take('"'))
            return false;
        const char *start = m_at;
        while (m_at != m_end && json_grammar::kPlainStringBytes[static_cast<unsigned char>(*m_at)])
            ++m_at;
        if (!take('"'))
            return false;
        key = std::string_view(start, size_t(m_at - 1 - start));
        return true;
    }

    bool readNull() { return json_grammar::takeWord(m_at, m_end, "null"); }

    // A text; null reads as the empty text, as an absent one.
    bool readText(QString &out)
    {
        if (readNull()) {
            out = QString();
            return true;
        }
        m_text.clear();
        if (!readString(&m_text))
            return false;
        out = fromStdString(m_text);
        return true;
    }

    bool readOptionalText(std::optional<QString> &out)
    {
        if (readNull()) {
            out.reset();
            return true;
        }
        QString text;
        if (!readText(text))
            return false;
        out = std::move(text);
        return true;
    }

    // A whole number of up to 18 digits, or null; the document reader has fractions, exponents
    // and longer numbers.
    bool readWhole(std::optional<qint64> &out)
    {
        if (readNull()) {
            out.reset();
            return true;
        }
        json_grammar::NumberToken number;
        if (!json_grammar::scanNumber(m_at, m_end, number) || !number.fitsWhole())
            return false;
        const auto value = qint64(number.magnitude());
        out = number.negative ? -value : value;
        m_at = number.end;
        return true;
    }

    // A stored configuration: whether it holds anything once trimmed, known here when it is empty
    // or starts with a printable character (a stored one starts with its brace).
    bool readConfiguration(bool &configured)
    {
        if (readNull())
            return true;
        if (m_end - m_at < 2 || *m_at != '"')
            return false;
        const auto first = static_cast<unsigned char>(m_at[1]);
        if (first != '"' && (first <= 0x20 || first >= 0x7F || first == '\\'))
            return false;
        configured = configured || first != '"';
        return readString(nullptr);
    }

    // A list of them, each a text or null.
    bool readConfigurations(bool &configured)
    {
        if (!take('['))
            return false;
        skipBlanks();
        if (take(']'))
            return true;
        for (;;) {
            skipBlanks();
            if (!readConfiguration(configured))
                return false;
            skipBlanks();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    // A string as the document reader takes it, decoded into `out` (UTF-8) unless that is null.
    bool readString(std::string *out)
    {
        if (!take('"'))
            return false;
        m_at = json_grammar::readString(m_at, m_end, out);
        return m_at != nullptr;
    }

    void skipBlanks() { m_at = json_grammar::skipBlanks(m_at, m_end); }

    bool take(char c) { return json_grammar::take(m_at, m_end, c); }

    const char *m_at = nullptr;
    const char *m_end = nullptr;
    std::string m_text; // the text being read, whose room serves every server
    RepeatedTexts m_protocols;
    RepeatedTexts m_names;
};

// Reads a cache file as the program writes it, piece by piece: each server is made from its own
// text as soon as that text is complete, each subscription's body is kept aside as it stands, and
// everything around them is kept as a skeleton text (the same text with every server list and
// body left empty) that is read as a document at the end.
// The whole document of a large cache, about twice the size of its file, is never built, nor is
// the whole file held. Any text of another shape (keys this reader does not expect where it looks
// for server lists, a list element that is not an object, a server that does not read, nesting
// beyond the limit, ...) makes it give up, and the whole-document reader has the last word, so
// both read every file alike.
class StreamedCacheReader {
public:
    struct Result {
        QByteArray skeleton;
        // The servers of each element of the subscription list that had a server list.
        std::map<qsizetype, QList<SubscriptionServer>> servers;
        // The text of each element's body, as it stands between its quotes (the skeleton holds
        // an empty text in its place).
        std::map<qsizetype, QByteArray> bodies;
    };

    // Two passes: the first only counts the servers of each list and measures the skeleton, so
    // that the second makes each at its exact size as it reads: a list grown, or joined from
    // pieces, briefly holds the array of its servers twice (about 25 MB at 100,000 servers).
    static std::optional<Result> read(QIODevice &file)
    {
        StreamedCacheReader counter;
        if (!counter.scanAll(file) || !file.seek(0))
            return std::nullopt;
        StreamedCacheReader reader;
        counter.prefault();
        reader.m_counts = std::move(counter.m_counts);
        reader.m_skeleton.reserve(counter.m_skeletonSize);
        for (const auto &[entry, size] : counter.m_bodySizes) {
            QByteArray &body = reader.m_bodies[entry];
            body.reserve(size);
            // A body large enough for a mapping of its own is out of the heap made present.
            if (std::size_t(size) >= kOwnMappingBytes)
                prefaultBuffer(body.data(), std::size_t(size));
        }
        reader.m_reading = true;
        if (!reader.scanAll(file))
            return std::nullopt;
        return Result {std::move(reader.m_skeleton), std::move(reader.m_servers), std::move(reader.m_bodies)};
    }

private:
    // What the allocator gives a mapping of its own (runner/os/allocator_tuning.h).
    static constexpr std::size_t kOwnMappingBytes = std::size_t(32) << 20;

    // After the first pass: the memory the second builds is made present first, as a parse makes
    // its own. A start-up's restore otherwise meets every page of it one fault at a time. The
    // servers' texts are mostly their links, which a base64 body holds in three quarters of its
    // size.
    void prefault() const
    {
        std::size_t servers = 0;
        for (const auto &[entry, count] : m_counts)
            servers += std::size_t(count);
        std::size_t bodies = 0; // those taken from the heap
        std::size_t links = 0;
        for (const auto &[entry, size] : m_bodySizes) {
            bodies += std::size_t(size) < kOwnMappingBytes ? std::size_t(size) : 0;
            links += std::size_t(size) / 4 * 3;
        }
        prefaultForServers(servers, links, std::size_t(m_skeletonSize) + bodies);
    }

    bool scanAll(QIODevice &file)
    {
        constexpr qint64 kPieceBytes = 1 << 20;
        QByteArray buffer;
        buffer.reserve(2 * kPieceBytes);
        while (true) {
            const qsizetype kept = buffer.size();
            buffer.resize(kept + kPieceBytes);
            const qint64 got = file.read(buffer.data() + kept, kPieceBytes);
            if (got < 0)
                return false;
            buffer.truncate(kept + got);
            if (got == 0)
                break;
            if (!scan(buffer, kept))
                return false;
            // Only the server being read is carried over to the next piece, moved to the front
            // of the same storage: removing it from the front (QByteArray::remove) only moves
            // where the text starts, the next piece no longer fits behind it, and the buffer is
            // made anew in fresh pages, read into one fault at a time (2,000 faults of a restore
            // of 100,000 servers, measured).
            if (m_inElement) {
                const qsizetype carried = buffer.size() - m_elementStart;
                std::memmove(buffer.data(), buffer.constData() + m_elementStart, size_t(carried));
                buffer.truncate(carried);
                m_elementStart = 0;
            } else {
                buffer.truncate(0);
            }
        }
        return !m_inString && !m_inList && m_frames.empty();
    }

    struct Frame {
        bool object = false;
        bool expectKey = false; // an object's next string is a key
        std::string key; // the latest key, kept for the first levels only
        qsizetype index = 0; // an array's current element
        unsigned listKeys = 0; // the names this reader looks for that were seen, to catch repeats
    };
    enum class ListState { ElementOrEnd, CommaOrEnd, Element };
    static constexpr size_t kKeyedLevels = 4; // root, subscription list, entry, "parsed"

    // Scans `buffer` from `from`; everything outside server lists goes to the skeleton.
    bool scan(const QByteArray &buffer, qsizetype from)
    {
        const char *data = buffer.constData();
        const qsizetype size = buffer.size();
        qsizetype copyFrom = from;
        qsizetype quoteAt = -1; // the next quote, once looked up
        for (qsizetype i = from; i < size; ++i) {
            const char c = data[i];
            if (m_inString) {
                if (!m_capturingKey && !m_escaped) {
                    // Runs of plain characters at once: the next quote is looked up only once
                    // the scan is past the last one found, so escapes cost no second look.
                    if (quoteAt < i) {
                        const void *quote = std::memchr(data + i, '"', size_t(size - i));
                        quoteAt = quote ? static_cast<const char *>(quote) - data : size;
                    }
                    const void *backslash = std::memchr(data + i, '\\', size_t(quoteAt - i));
                    i = backslash ? static_cast<const char *>(backslash) - data : quoteAt;
                    if (i == size)
                        break;
                }
                const char s = data[i];
                if (m_escaped) {
                    m_escaped = false;
                } else if (s == '\\') {
                    if (m_capturingKey)
                        return false;
                    m_escaped = true;
                } else if (s == '"') {
                    m_inString = false;
                    if (m_capturingKey && !keyRead())
                        return false;
                    m_capturingKey = false;
                    if (m_inBody) {
                        m_inBody = false;
                        takeBody(data + copyFrom, i - copyFrom);
                        copyFrom = i;
                    }
                } else if (m_capturingKey) {
                    m_key += s;
                }
                continue;
            }
            if (m_inElement) {
                if (c == '"') {
                    m_inString = true;
                } else if (c == '{' || c == '[') {
                    if (qsizetype(m_frames.size()) + 1 + ++m_elementDepth > kMaxJsonDepth)
                        return false;
                } else if ((c == '}' || c == ']') && --m_elementDepth == 0) {
                    m_inElement = false;
                    m_listState = ListState::CommaOrEnd;
                    if (!serverRead(data + m_elementStart, i + 1 - m_elementStart))
                        return false;
                }
                continue;
            }
            if (m_inList) {
                if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
                    continue;
                if (c == '{' && m_listState != ListState::CommaOrEnd) {
                    m_inElement = true;
                    m_elementStart = i;
                    m_elementDepth = 1;
                    if (qsizetype(m_frames.size()) + 2 > kMaxJsonDepth)
                        return false;
                } else if (c == ',' && m_listState == ListState::CommaOrEnd) {
                    m_listState = ListState::Element;
                } else if (c == ']' && m_listState != ListState::Element) {
                    m_inList = false;
                    copyFrom = i;
                } else {
                    return false;
                }
                continue;
            }
            switch (c) {
            case '"':
                if (atBody()) {
                    // The body goes aside; the skeleton keeps its quotes.
                    keep(data + copyFrom, i + 1 - copyFrom);
                    copyFrom = i + 1;
                    m_inBody = true;
                    m_bodyEntry = m_frames[1].index;
                }
                m_inString = true;
                m_capturingKey = !m_frames.empty() && m_frames.back().object && m_frames.back().expectKey
                    && m_frames.size() <= kKeyedLevels;
                m_key.clear();
                break;
            case ':':
                if (!m_frames.empty() && m_frames.back().object)
                    m_frames.back().expectKey = false;
                break;
            case ',':
                if (!m_frames.empty()) {
                    if (m_frames.back().object)
                        m_frames.back().expectKey = true;
                    else
                        ++m_frames.back().index;
                }
                break;
            case '{':
                if (qsizetype(m_frames.size()) >= kMaxJsonDepth)
                    return false;
                m_frames.emplace_back();
                m_frames.back().object = true;
                m_frames.back().expectKey = true;
                break;
            case '[':
                if (atServerList()) {
                    keep(data + copyFrom, i + 1 - copyFrom);
                    m_inList = true;
                    m_listState = ListState::ElementOrEnd;
                    m_listEntry = m_frames[1].index;
                    if (m_servers.contains(m_listEntry))
                        return false; // a second server list for one entry
                    if (const auto counted = m_counts.find(m_listEntry); m_reading && counted != m_counts.end())
                        m_servers[m_listEntry].reserve(counted->second);
                    else
                        m_servers[m_listEntry];
                    break;
                }
                if (qsizetype(m_frames.size()) >= kMaxJsonDepth)
                    return false;
                m_frames.emplace_back();
                break;
            case '}':
            case ']':
                if (m_frames.empty() || m_frames.back().object != (c == '}'))
                    return false;
                m_frames.pop_back();
                break;
            default:
                break;
            }
        }
        if (m_inBody)
            takeBody(data + copyFrom, size - copyFrom);
        else if (!m_inList)
            keep(data + copyFrom, size - copyFrom);
        return true;
    }

    // A subscription's body, tens of megabytes for a large one, is kept apart from the skeleton:
    // read with it, it was copied once more, into the document, before being compressed.
    void takeBody(const char *text, qsizetype length)
    {
        if (m_reading)
            m_bodies[m_bodyEntry].append(text, length);
        else
            m_bodySizes[m_bodyEntry] += length;
    }

    // The skeleton of a file that keeps its subscriptions' bodies is as large as they are: the
    // first pass only measures it, and the second makes it at that size, once. Grown piece by
    // piece it was copied into fresh memory at every step, most of a restore's cost.
    void keep(const char *text, qsizetype length)
    {
        if (m_reading)
            m_skeleton.append(text, length);
        else
            m_skeletonSize += length;
    }

    // A key of one of the first levels has been read: repeats of the names looked for give up.
    bool keyRead()
    {
        Frame &frame = m_frames.back();
        frame.key = m_key;
        const size_t level = m_frames.size();
        // One bit for each name: "sourceBody" shares its level with "parsed".
        unsigned looked = 0;
        if ((level == 1 && m_key == "subscriptions") || (level == 3 && m_key == "parsed")
            || (level == 4 && m_key == "servers"))
            looked = 1;
        else if (level == 3 && m_key == "sourceBody")
            looked = 2;
        if (frame.listKeys & looked)
            return false;
        frame.listKeys |= looked;
        return true;
    }

    // At the value of {"subscriptions":[{"parsed":{"servers": …
    bool atServerList() const
    {
        return m_frames.size() == kKeyedLevels && m_frames[0].key == "subscriptions" && !m_frames[1].object
            && m_frames[2].object && m_frames[2].key == "parsed" && m_frames[3].object
            && m_frames[3].key == "servers" && !m_frames[3].expectKey;
    }

    // At the text of {"subscriptions":[{"sourceBody": …
    bool atBody() const
    {
        return m_frames.size() == 3 && m_frames[0].key == "subscriptions" && !m_frames[1].object && m_frames[2].object
            && m_frames[2].key == "sourceBody" && !m_frames[2].expectKey;
    }

    bool serverRead(const char *text, qsizetype length)
    {
        if (!m_reading) {
            ++m_counts[m_listEntry];
            return true;
        }
        QList<SubscriptionServer> &servers = m_servers[m_listEntry];
        if (auto server = m_serverReader.read(text, text + length)) {
            servers.append(std::move(*server));
            return true;
        }
        const auto json = parseJsonBytes(QByteArray::fromRawData(text, length));
        if (!json)
            return false;
        try {
            // The stored configurations are let go as each server is read: kept, they would be
            // the largest part of a restored list.
            SubscriptionServer server = SubscriptionServer::fromJson(*json);
            measureStoredServerOnDemand(server, SubscriptionParser::standardPingMeasure());
            servers.append(std::move(server));
        } catch (const std::exception &) {
            return false;
        }
        return true;
    }

    std::vector<Frame> m_frames;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_capturingKey = false;
    std::string m_key;
    bool m_inList = false;
    ListState m_listState = ListState::ElementOrEnd;
    qsizetype m_listEntry = 0;
    bool m_inElement = false;
    qsizetype m_elementStart = 0;
    int m_elementDepth = 0;
    QByteArray m_skeleton;
    qsizetype m_skeletonSize = 0; // what the first pass measured
    bool m_reading = false; // the second pass, which makes the servers
    std::map<qsizetype, qsizetype> m_counts; // servers of each list, by the index of its entry
    std::map<qsizetype, QList<SubscriptionServer>> m_servers;
    bool m_inBody = false;
    qsizetype m_bodyEntry = 0;
    std::map<qsizetype, qsizetype> m_bodySizes; // what the first pass measured
    std::map<qsizetype, QByteArray> m_bodies;
    StoredServerReader m_serverReader;
};

// Runs on a worker thread. Keeps a copy of a damaged cache beside it before the next save
// replaces it; a file that cannot even be read is moved aside instead. The copy is owner-only,
// as the cache is. A copy kept earlier stays: the first damage is the one that took the most
// (after it the program saves what little it still has, and a second read error would copy
// only that). The log line says what became of the file.
QString keepAside(const QString &path, const QString &what)
{
    const QString aside = path + QStringLiteral(".corrupt");
    const QString asideName = QFileInfo(aside).fileName();
    if (QFileInfo(aside).exists() || QFileInfo(aside).isSymLink())
        return QStringLiteral("subscription cache: %1, the copy kept earlier as %2 stays").arg(what, asideName);
    if (!QFile::copy(path, aside) && !QFile::rename(path, aside))
        return QStringLiteral("subscription cache: %1, and no copy could be kept").arg(what);
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QStringLiteral("subscription cache: %1, kept as %2").arg(what, asideName);
}

QCoro::Task<void> keepAsideAndLog(QString path, QString what)
{
    QFuture<QString> copy = QtConcurrent::run(keepAside, path, what);
    const QString line = co_await copy;
    VpnSystemLog::instance().append(line);
}

bool numberEquals(const Json *value, double expected)
{
    return value && value->is_number() && value->get<double>() == expected;
}

struct CacheContents {
    // The usable entries; nothing when the legacy migration has to answer instead (not a cache
    // document, or entries of which none is usable).
    std::optional<QList<SubscriptionEntry>> entries;
    // What is wrong with the file when it is damaged: not a cache document, or entries that do
    // not read. Empty for a sound file.
    QString damage;
    // The entries that lost something to damage and have a URL to fetch it from again.
    QStringList fetchAgain = {};
};

// An entry as far as it reads. A damaged server costs only itself; an entry whose own fields
// do not read keeps its place, id and URL, with nothing else, so that it is fetched again.
struct EntryRead {
    std::optional<SubscriptionEntry> entry;
    int skippedServers = 0;
    bool urlOnly = false;
};

EntryRead readEntry(const Json &element)
{
    try {
        return {SubscriptionEntry::fromJson(element)};
    } catch (const std::exception &) {
    }
    const Json *parsed = jsonMember(element, "parsed");
    const Json *servers = parsed && parsed->is_object() ? jsonMember(*parsed, "servers") : nullptr;
    if (servers && servers->is_array()) {
        Json withoutServers = element;
        Json &parsedCopy = withoutServers["parsed"];
        parsedCopy["servers"] = Json::array();
        // The count of lines stays what the whole list had.
        if (!jsonMember(parsedCopy, "totalLines"))
            parsedCopy["totalLines"] = servers->size();
        try {
            EntryRead read {SubscriptionEntry::fromJson(withoutServers)};
            for (const Json &server : *servers) {
                try {
                    SubscriptionServer restored = SubscriptionServer::fromJson(server);
                    read.entry->parsed.servers.append(std::move(restored));
                } catch (const std::exception &) {
                    ++read.skippedServers;
                }
            }
            // Nothing fetched is left of it: kept by its URL until a fetch succeeds.
            if (read.skippedServers > 0 && read.entry->parsed.servers.isEmpty())
                read.entry->fetchedAt = MultiSubscriptionCache::neverFetched();
            return read;
        } catch (const std::exception &) {
        }
    }
    const Json *url = jsonMember(element, "url");
    if (!url || !url->is_string())
        return {};
    SubscriptionEntry entry;
    entry.url = trimText(fromStdString(url->get_ref<const std::string &>()));
    if (entry.url.isEmpty())
        return {};
    const Json *id = jsonMember(element, "id");
    entry.id = id && id->is_string() && !id->get_ref<const std::string &>().empty()
        ? fromStdString(id->get_ref<const std::string &>())
        : SubscriptionEntry::_generateId();
    const Json *original = jsonMember(element, "isOriginal");
    entry.isOriginal = original && original->is_boolean() && original->get<bool>();
    entry.fetchedAt = MultiSubscriptionCache::neverFetched();
    return {std::move(entry), 0, true};
}

// The body a streamed read took out of the text, as the document reader reads a text: the bytes
// as they stand when they need no decoding (a base64 body, the usual large one). Nothing where
// the document reader would refuse it.
std::optional<QByteArray> bodyOf(QByteArray &&text)
{
    const bool plain = std::all_of(text.cbegin(), text.cend(),
        [](char c) { return json_grammar::kPlainStringBytes[static_cast<unsigned char>(c)]; });
    if (plain)
        return std::move(text);
    const auto decoded = parseJsonBytes('"' + std::exchange(text, {}) + '"');
    if (!decoded || !decoded->is_string())
        return std::nullopt;
    const std::string &bytes = decoded->get_ref<const std::string &>();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Lets the file's bytes go once they are read, before the entries are made. `streamed` is what
// a streamed read took out of the text: servers and bodies by the index of their entry.
CacheContents entriesOf(QByteArray &&bytes, StreamedCacheReader::Result *streamed = nullptr)
{
    const auto document = parseJsonBytes(std::exchange(bytes, {}));
    if (!document || !document->is_object() || !numberEquals(jsonMember(*document, "version"), 1))
        return {std::nullopt, QStringLiteral("not a cache document of version 1")};
    const Json *stored = jsonMember(*document, "subscriptions");
    if (!stored || !stored->is_array())
        return {std::nullopt, QStringLiteral("no subscription list")};

    QList<SubscriptionEntry> kept;
    QStringList fetchAgain;
    int unreadable = 0;
    int skippedServers = 0;
    int urlOnly = 0;
    for (qsizetype index = 0; index < qsizetype(stored->size()); ++index) {
        const Json &element = (*stored)[size_t(index)];
        if (!element.is_object())
            continue;
        QList<SubscriptionServer> *servers = nullptr;
        if (streamed) {
            if (auto found = streamed->servers.find(index); found != streamed->servers.end()) {
                servers = &found->second;
                // The program always stores the count of lines; without it the count would be
                // taken from the empty list of the skeleton.
                const Json *parsed = jsonMember(element, "parsed");
                const Json *lines = parsed ? jsonMember(*parsed, "totalLines") : nullptr;
                if (!lines || !lines->is_number())
                    return {std::nullopt, QStringLiteral("not the program's own form")};
            }
        }
        // One damaged entry must not take the others with it, nor one damaged server its entry.
        EntryRead outcome = readEntry(element);
        std::optional<SubscriptionEntry> &entry = outcome.entry;
        if (!entry) {
            ++unreadable;
            continue;
        }
        skippedServers += outcome.skippedServers;
        if (outcome.urlOnly)
            ++urlOnly;
        if (streamed) {
            if (auto body = streamed->bodies.find(index); body != streamed->bodies.end()) {
                auto read = bodyOf(std::move(body->second));
                if (!read)
                    return {std::nullopt, QStringLiteral("not the program's own form")};
                entry->sourceBody = CompressedBody(*read);
            }
        }
        if (servers) {
            entry->parsed.servers = std::exchange(*servers, {});
        } else {
            for (SubscriptionServer &server : entry->parsed.servers)
                measureStoredServerOnDemand(server, SubscriptionParser::standardPingMeasure());
        }
        if (!MultiSubscriptionCache::keeps(entry->parsed) && !MultiSubscriptionCache::awaitsFetch(*entry))
            continue;
        entry->parsed = repairParsedStableKeys(entry->parsed);
        if ((outcome.skippedServers > 0 || MultiSubscriptionCache::awaitsFetch(*entry)) && !entry->url.isEmpty())
            fetchAgain.append(entry->id);
        kept.append(std::move(*entry));
    }
    QStringList damages;
    if (skippedServers > 0)
        damages << QStringLiteral("%1 unreadable servers skipped").arg(skippedServers);
    if (urlOnly > 0)
        damages << QStringLiteral("%1 unreadable entries kept by their URL alone").arg(urlOnly);
    if (unreadable > 0)
        damages << QStringLiteral("%1 unreadable entries skipped").arg(unreadable);
    QString damage = damages.join(QStringLiteral(", "));
    if (!damage.isEmpty() && !fetchAgain.isEmpty())
        damage += QStringLiteral("; %1 subscriptions to be fetched again from their URL").arg(fetchAgain.size());
    if (kept.isEmpty() && !stored->empty())
        return {std::nullopt, damage};
    return {std::move(kept), damage, fetchAgain};
}

// Runs on a worker thread. A file the streamed read takes whole is read that way; every other
// file, damaged ones included, is read and judged as a whole document.
CacheContents readCacheContents(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (auto streamed = StreamedCacheReader::read(file)) {
            CacheContents contents = entriesOf(std::move(streamed->skeleton), &*streamed);
            if (contents.damage.isEmpty())
                return contents;
        }
        file.close();
    }
    auto bytes = readCacheFile(path);
    return bytes ? entriesOf(std::move(*bytes)) : CacheContents {std::nullopt, QStringLiteral("unreadable")};
}

CacheContents readCache(const QString &path)
{
    CacheContents contents = readCacheContents(path);
    std::size_t servers = 0;
    if (contents.entries) {
        for (const SubscriptionEntry &entry : *contents.entries)
            servers += std::size_t(entry.parsed.servers.size());
    }
    releaseFreeHeapAfterServers(servers);
    return contents;
}

} // namespace

MultiSubscriptionCache::MultiSubscriptionCache() : m_writeChain(QtFuture::makeReadyFuture()) { }

bool MultiSubscriptionCache::keeps(const ParsedSubscription &parsed)
{
    return !parsed.servers.isEmpty() || parsed.hasEmptyProfileMessages() || parsed.isRecognizedWithoutHosts();
}

PreciseTime MultiSubscriptionCache::neverFetched()
{
    return PreciseTime::fromEpochMicros(0);
}

bool MultiSubscriptionCache::awaitsFetch(const SubscriptionEntry &entry)
{
    return !entry.url.isEmpty() && entry.parsed.servers.isEmpty() && entry.fetchedAt.isValid()
        && entry.fetchedAt.toEpochMicros() == 0;
}

QStringList MultiSubscriptionCache::entriesToFetchAgain() const
{
    return *m_fetchAgain;
}

QString MultiSubscriptionCache::path()
{
    return AppPaths::supportFile(fileName);
}

QString MultiSubscriptionCache::legacyPath()
{
    return AppPaths::supportFile(legacyFileName);
}

QCoro::Task<void> MultiSubscriptionCache::save(QList<SubscriptionEntry> entries)
{
    const QString target = path();
    // The write waits for the one before it, whatever that one's outcome: writes report their
    // failure as a text, so the chain itself never fails. The text is written there too: for a
    // large subscription it takes longer than a frame.
    // Qt keeps a continuation, and what it holds, for as long as the chain of futures lives: the
    // list is let go as soon as it is written, or the cache would keep every list it saved (a
    // whole second copy of a large subscription once the program's own list is replaced).
    auto held = std::make_shared<QList<SubscriptionEntry>>(std::move(entries));
    QFuture<QString> write = m_writeChain.then(QtFuture::Launch::Async, [target, held]() {
        const QList<SubscriptionEntry> list = std::exchange(*held, {});
        try {
            return writeReplacing(target, [&list](QIODevice &file) { return writeEncoded(file, list); });
        } catch (const std::exception &error) { // the unfinished file is dropped, the cache stays whole
            return QStringLiteral("cannot write the subscriptions: %1").arg(QString::fromUtf8(error.what()));
        }
    });
    m_writeChain = write.then([](const QString &) {});
    const QString failure = co_await write;
    if (!failure.isEmpty())
        throw AppError(QStringLiteral("cannot write %1: %2").arg(fileName, failure));
}

QCoro::Task<QList<SubscriptionEntry>> MultiSubscriptionCache::load()
{
    QFuture<void> queued = m_writeChain;
    co_await queued;

    const std::shared_ptr<QStringList> fetchAgain = m_fetchAgain;
    fetchAgain->clear();
    const QString file = path();
    if (QFileInfo::exists(file)) {
        // Read and decoded on a worker: the cache of a large subscription takes far longer than a
        // frame to decode.
        QFuture<CacheContents> read = QtConcurrent::run(readCache, file);
        CacheContents contents = co_await read;
        if (!contents.damage.isEmpty()) {
            // Before any save can overwrite what could not be read.
            auto aside = keepAsideAndLog(file, contents.damage);
            co_await aside;
        }
        if (contents.entries) {
            *fetchAgain = contents.fetchAgain;
            co_return std::move(*contents.entries);
        }
    }

    std::optional<SubscriptionEntry> migrated;
    if (const QString legacyFile = legacyPath(); QFileInfo::exists(legacyFile)) {
        QFuture<std::optional<SubscriptionEntry>> read = QtConcurrent::run([legacyFile] {
            const auto legacy = readCacheFile(legacyFile);
            return legacy ? migrateLegacy(*legacy) : std::nullopt;
        });
        migrated = co_await read;
    }
    if (!migrated)
        co_return QList<SubscriptionEntry>();
    QList<SubscriptionEntry> entries {*migrated};
    auto write = save(entries);
    co_await write;
    co_return entries;
}

QCoro::Task<void> MultiSubscriptionCache::clear()
{
    QFuture<void> queued = m_writeChain;
    co_await queued;
    QFile::remove(path());
}

std::optional<SubscriptionEntry> MultiSubscriptionCache::migrateLegacy(const QByteArray &bytes)
{
    try {
        const auto document = parseJsonBytes(bytes);
        if (!document || !document->is_object() || !numberEquals(jsonMember(*document, "version"), 10))
            return std::nullopt;
        const Json *parsed = jsonMember(*document, "parsed");
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        SubscriptionEntry entry;
        entry.parsed = repairParsedStableKeys(ParsedSubscription::fromJson(*parsed));
        if (entry.parsed.servers.isEmpty())
            return std::nullopt;
        // The old file's URL and time read as an entry's would.
        Json fields = Json::object();
        if (const Json *url = jsonMember(*document, "subscriptionUrl"))
            fields["url"] = *url;
        if (const Json *fetchedAt = jsonMember(*document, "fetchedAt"))
            fields["fetchedAt"] = *fetchedAt;
        const SubscriptionEntry read = SubscriptionEntry::fromJson(fields);
        entry.id = generateSubscriptionId();
        entry.url = trimText(read.url);
        entry.fetchedAt = read.fetchedAt;
        return entry;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace mirvo
