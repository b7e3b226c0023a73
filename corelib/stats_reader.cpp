/*
 * Fetches the engine's traffic counters and shapes them into one JSON document. queryCounters
 * makes a single HTTP/2 request through grpcCall and hands the returned message to
 * parseCounterMessage, which walks it with WireReader; parseCounterAnswer takes the text form of
 * the same answer instead. Both parsers start from emptyCounters and file each counter through
 * addCounter, so they give the same shape. Nothing is kept between calls, and a failure at any
 * stage comes back as an empty optional.
 */
#include "stats_reader.h"

#include "net_util.h"

#include <sstream>
#include <string_view>

namespace mirvo::corelib {

namespace {

// These three keys also serve as the list of accepted kinds: addCounter drops a counter whose kind
// is missing here. An answer without counters still has all three objects.
Json emptyCounters()
{
    return {{"inbound", Json::object()}, {"outbound", Json::object()}, {"user", Json::object()}};
}

// "outbound>>>proxy>>>traffic>>>uplink" → stats["outbound"]["proxy"]["uplink"]; other names are
// counters this document does not carry.
void addCounter(Json &stats, const std::string &counter, long long value)
{
    // Separators are sought from both ends, so a tag may hold ">>>" itself:
    // "inbound>>>a>>>b>>>traffic>>>uplink" gives the tag "a>>>b".
    const auto a = counter.find(">>>");
    const auto c = counter.rfind(">>>");
    if (a == std::string::npos || c == a)
        return;
    const auto b = counter.rfind(">>>", c - 1);
    if (b == std::string::npos || b < a)
        return;
    const std::string kind = counter.substr(0, a);
    const std::string tag = counter.substr(a + 3, b - a - 3);
    const std::string direction = counter.substr(c + 3);
    if (!stats.contains(kind) || (direction != "uplink" && direction != "downlink"))
        return;
    // Both directions start at zero, so a tag reported in one direction still has the other. A
    // repeated counter replaces the earlier value and is not summed.
    Json &entry = stats[kind][tag];
    if (entry.is_null())
        entry = {{"downlink", 0}, {"uplink", 0}};
    entry[direction] = value;
}

// Protocol buffers' wire format, only as far as the statistics answer needs it.
class WireReader {
public:
    // Keeps only a view, so the buffer must outlive the reader and the views that bytes() hands
    // out.
    explicit WireReader(std::string_view data) : data_(data) { }
    bool done() const { return pos_ >= data_.size(); }
    // Seven bits per byte, lowest group first, with the top bit meaning more follows: 0xAC 0x02 is
    // 44 + (2 << 7) = 300. Input that ends early, or a tenth byte that still asks for more, fails
    // with the position already moved, so callers give up then.
    bool varint(uint64_t *out)
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 64 && pos_ < data_.size(); shift += 7) {
            const auto byte = uint8_t(data_[pos_++]);
            v |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) {
                *out = v;
                return true;
            }
        }
        return false;
    }
    bool bytes(std::string_view *out)
    {
        uint64_t n = 0;
        // Compared with what remains rather than as pos_ + n, which could wrap for a huge length.
        if (!varint(&n) || n > data_.size() - pos_)
            return false;
        *out = data_.substr(pos_, size_t(n));
        pos_ += size_t(n);
        return true;
    }
    bool skip(int wireType)
    {
        uint64_t ignored = 0;
        std::string_view ignoredBytes;
        const size_t fixed = wireType == 1 ? 8 : wireType == 5 ? 4 : 0;
        if (wireType == 0)
            return varint(&ignored);
        if (wireType == 2)
            return bytes(&ignoredBytes);
        // Wire types other than 0, 1, 2 and 5 leave fixed at zero and fail here, as their length
        // is unknown.
        if (fixed == 0 || fixed > data_.size() - pos_)
            return false;
        pos_ += fixed;
        return true;
    }

private:
    std::string_view data_;
    size_t pos_ = 0;
};

} // namespace

std::optional<Json> parseCounterMessage(std::string_view message)
{
    Json stats = emptyCounters();
    WireReader response(message);
    while (!response.done()) {
        uint64_t key = 0;
        if (!response.varint(&key))
            return std::nullopt;
        std::string_view stat;
        // A key is the field number shifted left by three plus the wire type, so field 1 holding
        // bytes is 10. Other fields are stepped over.
        if (key != (1 << 3 | 2)) {
            if (!response.skip(int(key & 7)))
                return std::nullopt;
            continue;
        }
        if (!response.bytes(&stat))
            return std::nullopt;
        WireReader fields(stat);
        std::string name;
        // Protocol buffers may omit a zero value, so an entry without one counts as zero.
        long long value = 0;
        while (!fields.done()) {
            uint64_t field = 0, number = 0;
            std::string_view text;
            if (!fields.varint(&field))
                return std::nullopt;
            if (field == (1 << 3 | 2) && fields.bytes(&text))
                name = text;
            else if (field == (2 << 3 | 0) && fields.varint(&number))
                value = (long long)number;
            else if ((field >> 3) == 1 || (field >> 3) == 2 || !fields.skip(int(field & 7)))
                return std::nullopt;
        }
        addCounter(stats, name, value);
    }
    return stats;
}

std::optional<Json> parseCounterAnswer(const std::string &text)
{
    Json stats = emptyCounters();
    std::istringstream in(text);
    std::string line, name;
    bool any = false;
    auto put = [&](const std::string &counter, long long value) { addCounter(stats, counter, value); };
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        line = line.substr(first);
        if (line.rfind("stat:", 0) == 0 || line.rfind("stat {", 0) == 0) {
            any = true;
            // Keeps a value in an entry without a name from landing on the previous entry's
            // counter.
            name.clear();
        } else if (line.rfind("name:", 0) == 0) {
            const auto q1 = line.find('"');
            const auto q2 = line.rfind('"');
            if (q1 != std::string::npos && q2 > q1) {
                name = line.substr(q1 + 1, q2 - q1 - 1);
                // Recorded at once, so a counter with no value line, or one that is not a number,
                // stays at zero.
                put(name, 0);
            }
        } else if (line.rfind("value:", 0) == 0 && !name.empty()) {
            try {
                put(name, std::stoll(line.substr(6)));
            } catch (...) { }
        }
    }
    // Blank text is a valid answer without counters; other text with no stat entry is not an
    // answer.
    if (!any && text.find_first_not_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    return stats;
}

namespace {

constexpr uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoAway = 7, kWindowUpdate = 8,
                  kContinuation = 9;
constexpr uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8;
constexpr uint32_t kWindow = 1u << 24; // the whole answer fits; no window updates while reading
constexpr size_t kMaxAnswer = 8u << 20;

std::string frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string &payload)
{
    const auto n = uint32_t(payload.size());
    std::string out {char(n >> 16), char(n >> 8), char(n), char(type), char(flags), char(stream >> 24),
        char(stream >> 16), char(stream >> 8), char(stream)};
    return out + payload;
}

std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// HPACK "literal without indexing, new name"; every name and value here is under 127 bytes.
std::string literalHeader(const std::string &name, const std::string &value)
{
    // Each length byte has its top bit clear, meaning no Huffman coding. A length of 127 would
    // fill the seven-bit prefix and need further bytes.
    return std::string(1, '\0') + char(name.size()) + name + char(value.size()) + value;
}

} // namespace

std::optional<std::string> grpcCall(int port, const std::string &path, const std::string &message, int timeoutMs)
{
    sockaddr_in sa {};
    if (port <= 0 || port > 65535 || !fillAddress("127.0.0.1", port, &sa))
        return std::nullopt;
    // One deadline covers connecting, writing and every read, so a slow peer cannot stretch the
    // call frame by frame.
    const long long deadline = nowMs() + timeoutMs;
    std::string error;
    Conn conn;
    if (!conn.connectTo(sa, deadline, &error))
        return std::nullopt;
    const std::string headers = literalHeader(":method", "POST") + literalHeader(":scheme", "http")
        + literalHeader(":path", path) + literalHeader(":authority", "127.0.0.1:" + std::to_string(port))
        + literalHeader("content-type", "application/grpc") + literalHeader("te", "trailers");
    // SETTINGS must directly follow the preface. It widens stream windows only, so the
    // connection's own window, 65535 at first, is raised separately on stream 0.
    const std::string request = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
        + frame(kSettings, 0, 0, std::string {0, 4} + be32(kWindow)) // SETTINGS_INITIAL_WINDOW_SIZE
        + frame(kWindowUpdate, 0, 0, be32(kWindow - 65535)) + frame(kHeaders, kEndHeaders, 1, headers)
        + frame(kData, kEndStream, 1, std::string {0} + be32(uint32_t(message.size())) + message);
    if (!conn.writeAll(request, deadline, &error))
        return std::nullopt;
    std::string body;
    for (;;) {
        char head[9];
        if (!conn.readExact(head, 9, deadline, &error))
            return std::nullopt;
        const auto u = [&](int i) { return uint32_t(uint8_t(head[i])); };
        const uint32_t length = u(0) << 16 | u(1) << 8 | u(2);
        const uint8_t type = uint8_t(head[3]), flags = uint8_t(head[4]);
        const uint32_t stream = (u(5) << 24 | u(6) << 16 | u(7) << 8 | u(8)) & 0x7fffffff;
        if (length > (1u << 20) || body.size() + length > kMaxAnswer)
            return std::nullopt;
        std::string payload(length, '\0');
        if (length > 0 && !conn.readExact(payload.data(), int(length), deadline, &error))
            return std::nullopt;
        if (type == kGoAway || (type == kRstStream && stream == 1))
            return std::nullopt;
        if (type == kSettings && !(flags & kAck) && !conn.writeAll(frame(kSettings, kAck, 0, {}), deadline, &error))
            return std::nullopt;
        if (type == kPing && !(flags & kAck) && !conn.writeAll(frame(kPing, kAck, 0, payload), deadline, &error))
            return std::nullopt;
        // Skipped only after the payload was read, which keeps the next header aligned.
        if (stream != 1)
            continue;
        if (type == kData) {
            size_t pad = 0, start = 0;
            if (flags & kPadded) {
                // The first byte counts the padding at the end: with 10 bytes and a count of 3, 10
                // - 1 - 3 = 6 are data. A count reaching the payload's size would make that
                // subtraction wrap.
                if (payload.empty() || size_t(uint8_t(payload[0])) >= payload.size())
                    return std::nullopt;
                pad = uint8_t(payload[0]);
                start = 1;
            }
            body.append(payload, start, payload.size() - start - pad);
        }
        // The type is checked too because END_STREAM and ACK share the bit 0x1.
        if ((type == kData || type == kHeaders || type == kContinuation) && (flags & kEndStream))
            break;
    }
    // One uncompressed message; an error answers with trailers alone, and so with no message.
    if (body.size() < 5 || body[0] != 0)
        return std::nullopt;
    const uint32_t size = uint32_t(uint8_t(body[1])) << 24 | uint32_t(uint8_t(body[2])) << 16
        | uint32_t(uint8_t(body[3])) << 8 | uint32_t(uint8_t(body[4]));
    // The length prefix must cover the rest exactly, so a cut message or a second one is refused.
    // An empty message is a success.
    if (size != body.size() - 5)
        return std::nullopt;
    return body.substr(5);
}

std::optional<Json> queryCounters(int apiPort)
{
    // QueryStatsRequest{pattern: "", reset: false} is all defaults, so its encoding is empty.
    const auto answer = grpcCall(apiPort, "/v2ray.core.app.stats.command.StatsService/QueryStats", {}, 3000);
    if (!answer)
        return std::nullopt;
    return parseCounterMessage(*answer);
}

} // namespace mirvo::corelib
