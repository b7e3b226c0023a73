/*
 * Turns requests, replies and the hello into bytes and back, and moves bodies as length-prefixed
 * frames over a stream socket. Request and reply encoders append fields to a string; their
 * decoders pull the same fields in the same order through one bounds-checked reader, so a change
 * of layout must be made on both sides. The hello is lines of key=value text instead. The frame
 * functions look into a body in one case only: for a frame over the limit, readFrame relies on the
 * request's id coming first. Nothing here locks, so threads that write to one socket must take
 * turns themselves.
 */
#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirvo::corehelper {

namespace {

// Least significant byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02
// 01.
void putU32(std::string &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// The length goes first, so a text may hold any byte, zeros and newlines included; an empty one is
// just four zero bytes.
void putText(std::string &out, std::string_view text)
{
    putU32(out, std::uint32_t(text.size()));
    out.append(text);
}

// Reads the body front to back; any read past its end fails the whole decoding.
class Reader {
public:
    explicit Reader(std::string_view body) : m_body(body) { }

    bool u8(std::uint8_t *value)
    {
        if (m_body.size() < 1)
            return false;
        *value = std::uint8_t(m_body[0]);
        m_body.remove_prefix(1);
        return true;
    }
    bool u32(std::uint32_t *value)
    {
        if (m_body.size() < 4)
            return false;
        *value = 0;
        // The step through uint8_t matters where char is signed: a byte 0xFF would otherwise widen
        // to 0xFFFFFFFF and set every higher bit of the result.
        for (int i = 0; i < 4; ++i)
            *value |= std::uint32_t(std::uint8_t(m_body[i])) << (8 * i);
        m_body.remove_prefix(4);
        return true;
    }
    bool text(std::string *value)
    {
        std::uint32_t size = 0;
        // The claimed length is compared with what is left before anything is copied, so a huge
        // one allocates nothing. By then the length itself is consumed, so a reader that failed
        // must not be used further.
        if (!u32(&size) || m_body.size() < size)
            return false;
        value->assign(m_body.substr(0, size));
        m_body.remove_prefix(size);
        return true;
    }
    bool done() const { return m_body.empty(); }

private:
    // Only a view: the bytes must outlive the reader, while the texts it hands out are copies.
    std::string_view m_body;
};

bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // The socket may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE, which by default ends the
        // process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

// The channel's version: 2 added the error code to replies and the hello.
constexpr std::string_view kHelloFirstLine = "mirvo-core-helper 2\n";

bool receiveAll(int fd, char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the stream. Coming in the middle of a frame it fails the read just as
        // an error does, and the bytes already received are lost.
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

} // namespace

std::string encodeRequest(const Request &request)
{
    std::string out;
    putU32(out, request.id);
    putText(out, request.name);
    putU32(out, std::uint32_t(request.args.size()));
    for (const Arg &arg : request.args) {
        // A null argument is this kind byte alone. The integer 5 is nine bytes: 02, 05 and seven
        // zeros.
        out.push_back(char(arg.kind));
        if (arg.kind == Arg::Kind::Text)
            putText(out, arg.text);
        else if (arg.kind == Arg::Kind::Int)
            for (int i = 0; i < 8; ++i)
                out.push_back(char((std::uint64_t(arg.number) >> (8 * i)) & 0xFF));
    }
    return out;
}

std::optional<Request> decodeRequest(std::string_view body)
{
    Reader in(body);
    Request request;
    std::uint32_t count = 0;
    if (!in.u32(&request.id) || !in.text(&request.name) || !in.u32(&count) || count > 8)
        return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t kind = 0;
        if (!in.u8(&kind))
            return std::nullopt;
        Arg arg;
        // The cast may give a value that names no kind; the last branch below refuses it.
        arg.kind = Arg::Kind(kind);
        if (arg.kind == Arg::Kind::Text) {
            if (!in.text(&arg.text))
                return std::nullopt;
        } else if (arg.kind == Arg::Kind::Int) {
            std::uint32_t low = 0, high = 0;
            if (!in.u32(&low) || !in.u32(&high))
                return std::nullopt;
            // The eight bytes come back as two halves, low first. The high one is widened before
            // the shift, since shifting a 32-bit value by 32 is undefined. For -2 the halves are
            // 0xFFFFFFFE and 0xFFFFFFFF.
            arg.number = std::int64_t((std::uint64_t(high) << 32) | low);
        } else if (arg.kind != Arg::Kind::Null) {
            return std::nullopt;
        }
        request.args.push_back(std::move(arg));
    }
    if (!in.done())
        return std::nullopt;
    return request;
}

std::string encodeReply(const Reply &reply)
{
    std::string out;
    putU32(out, reply.id);
    out.push_back(char(reply.status));
    out.push_back(char(reply.code));
    putText(out, reply.text);
    return out;
}

std::optional<Reply> decodeReply(std::string_view body)
{
    Reader in(body);
    Reply reply;
    std::uint8_t status = 0, code = 0;
    // The order of these tests is the order of the fields. Failed serves as the highest status, so
    // one added after it must replace it here.
    if (!in.u32(&reply.id) || !in.u8(&status) || status > std::uint8_t(ReplyStatus::Failed) || !in.u8(&code)
        || !in.text(&reply.text) || !in.done())
        return std::nullopt;
    const std::optional<corelib::CoreErrorCode> known = corelib::coreErrorCodeOf(code);
    if (!known)
        return std::nullopt;
    reply.status = ReplyStatus(status);
    reply.code = *known;
    return reply;
}

std::string encodeHello(const Hello &hello)
{
    std::string symbols;
    for (const std::string &symbol : hello.symbols)
        symbols += (symbols.empty() ? "" : ",") + symbol;
    // A newline ends a value in the hello, so one inside a message would cut it in two, and
    // decodeHello refuses a line without an equals sign.
    const auto oneLine = [](std::string text) {
        for (char &c : text)
            if (c == '\n')
                c = ' ';
        return text;
    };
    return std::string(kHelloFirstLine) + "rights=" + (hello.networkRights ? "1" : "0") + "\nsymbols=" + symbols
        + "\nerror=" + oneLine(hello.loadError) + "\nerrorCode=" + std::string(corelib::coreErrorCodeName(hello.loadErrorCode))
        + "\nrefused=" + oneLine(hello.refusal) + "\nrefusedCode="
        + std::string(corelib::coreErrorCodeName(hello.refusalCode)) + "\n";
}

std::optional<Hello> decodeHello(std::string_view text)
{
    // The newline is part of the comparison, so a version 20 does not pass for 2.
    if (text.substr(0, kHelloFirstLine.size()) != kHelloFirstLine)
        return std::nullopt;
    text.remove_prefix(kHelloFirstLine.size());
    Hello hello;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline. That case is told apart because npos + 1 wraps to 0,
        // which would remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        // Split at the first equals sign, so a value may contain more of them. A key not known
        // below is skipped, and an absent one leaves its field's default.
        const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "rights") {
            hello.networkRights = value == "1";
        } else if (key == "error") {
            hello.loadError = std::string(value);
        } else if (key == "errorCode") {
            hello.loadErrorCode = corelib::coreErrorCodeNamed(value);
        } else if (key == "refused") {
            hello.refusal = std::string(value);
        } else if (key == "refusedCode") {
            hello.refusalCode = corelib::coreErrorCodeNamed(value);
        } else if (key == "symbols") {
            for (std::string_view rest = value; !rest.empty();) {
                const std::size_t comma = rest.find(',');
                hello.symbols.emplace_back(rest.substr(0, comma));
                rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
            }
        }
    }
    return hello;
}

bool writeFrame(int fd, std::string_view body)
{
    // Checked before any byte is sent, so a refused body leaves the stream in step.
    if (body.size() > kMaxFrameBytes)
        return false;
    std::string frame;
    frame.reserve(4 + body.size());
    putU32(frame, std::uint32_t(body.size()));
    frame.append(body);
    return sendAll(fd, frame.data(), frame.size());
}

std::optional<std::string> readFrame(int fd, std::optional<std::uint32_t> *oversized)
{
    if (oversized)
        oversized->reset();
    char header[4];
    if (!receiveAll(fd, header, sizeof header))
        return std::nullopt;
    std::uint32_t size = 0;
    Reader(std::string_view(header, sizeof header)).u32(&size);
    if (size > kMaxFrameBytes) {
        if (!oversized)
            return std::nullopt;
        char head[4];
        if (!receiveAll(fd, head, sizeof head))
            return std::nullopt;
        std::uint32_t id = 0;
        Reader(std::string_view(head, sizeof head)).u32(&id);
        char dropped[64 * 1024];
        // A size over the limit is far above four, so the subtraction cannot wrap. One byte over,
        // 67108865, leaves 67108861 to drop: 1023 full pieces and one of 65533.
        for (std::uint32_t left = size - std::uint32_t(sizeof head); left > 0;) {
            const std::uint32_t part = std::min<std::uint32_t>(left, sizeof dropped);
            if (!receiveAll(fd, dropped, part))
                return std::nullopt;
            left -= part;
        }
        *oversized = id;
        // A frame of length zero gives an empty body too; only the id in oversized tells the two
        // apart.
        return std::string();
    }
    std::string body(size, '\0');
    if (!receiveAll(fd, body.data(), size))
        return std::nullopt;
    return body;
}

} // namespace mirvo::corehelper
