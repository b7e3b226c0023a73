// The private channel between the window and the network helper: one stream socket (one end of a
// socketpair the window made, the helper's standard input), carrying frames of a 32-bit length
// and a body. The window sends requests, each with an id of its own; the helper answers each
// with that id once it is done, in any order, so calls run side by side. The helper's first
// frame, before any request is read, is its hello.
#pragma once

#include "corelib/core_error_code.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::corehelper {

// The file names inside the program's own folder: the helper, the core library it hosts, and the
// window's client of the channel.
inline constexpr char kHelperFileName[] = "mirvo_core_helper";
inline constexpr char kCoreLibraryFileName[] = "libXray.so";
inline constexpr char kClientLibraryFileName[] = "libmirvo_core_client.so";

// How a core export is called (see core_calls.h).
enum class CallShape : std::uint8_t { Text, TextOfText, TextOfTwoTexts, Void, VoidOfInt64, VoidOfInt32 };

// The helper's verbs besides the core's exports: the data variables below, and the host routes
// the window's probes and bypasses need (an IPv4 /32 in the main table, see host_routes.h).
inline constexpr char kSetDataVerb[] = "MirvoSetData";
inline constexpr char kRouteAddVerb[] = "MirvoRouteAdd";
inline constexpr char kRouteDeleteVerb[] = "MirvoRouteDelete";
inline constexpr char kRoutesDeleteToVerb[] = "MirvoRoutesDeleteTo";
// The window's last word on a quit: the helper stops the core, removes what it made and ends.
// The channel's end without it is a crash of the window, and the capture stays (the kill switch).
inline constexpr char kGoodbyeVerb[] = "MirvoGoodbye";

// The only variables of the window's environment the hosted core sees: values it honours (test
// and demo networks), none naming code. The window sends them with kSetDataVerb whenever they
// differ from what it sent last. The engine's memory settings come with each start request.
inline constexpr std::array kDataVariables {"MIRVO_CORE_CHECK_URLS", "MIRVO_CORE_SPEEDTEST_HOST",
    "MIRVO_CORE_SPEEDTEST_YANDEX_HOST", "MIRVO_CORE_SPEEDTEST_YANDEX_IP_HOST", "MIRVO_CORE_SPEEDTEST_CA"};

// One argument: a text (which may be a null pointer) or an integer.
struct Arg {
    enum class Kind : std::uint8_t { Null = 0, Text = 1, Int = 2 };
    Kind kind = Kind::Null;
    std::string text;
    std::int64_t number = 0;

    static Arg textOf(const char *value) { return value ? Arg {Kind::Text, value, 0} : Arg {}; }
    static Arg integer(std::int64_t value) { return {Kind::Int, {}, value}; }
    bool operator==(const Arg &) const = default;
};

struct Request {
    std::uint32_t id = 0;
    std::string name;
    std::vector<Arg> args;
    bool operator==(const Request &) const = default;
};

enum class ReplyStatus : std::uint8_t {
    Null = 0, // the export answered a null pointer, or returns nothing
    Text = 1,
    Absent = 2, // no such export in the hosted library, or no such verb
    Failed = 3, // the call could not be made (bad arguments); the text says why
};

struct Reply {
    std::uint32_t id = 0;
    ReplyStatus status = ReplyStatus::Null;
    std::string text;
    // Why a Failed reply failed, when the helper knows (its refusal of the caller).
    corelib::CoreErrorCode code = corelib::CoreErrorCode::Unspecified;
    bool operator==(const Reply &) const = default;
};

// A body larger than this is refused by both sides: nothing the core exchanges comes near it.
inline constexpr std::uint32_t kMaxFrameBytes = 64u << 20;
// The helper's answer to a request over that limit (readFrame below).
inline constexpr char kRequestTooLargeWords[] = "the request is larger than the channel carries";

std::string encodeRequest(const Request &request);
std::optional<Request> decodeRequest(std::string_view body);
std::string encodeReply(const Reply &reply);
std::optional<Reply> decodeReply(std::string_view body);

// The helper's hello: whether it holds CAP_NET_ADMIN, which core exports the hosted library has,
// why the library could not be loaded (empty when it was; with a code when the helper refused
// it rather than the loader failing), and why it refused its caller (empty
// when it serves them; a helper that refused holds nothing, hosts nothing and answers every
// request with these words and code as an error). Its first line names the channel's version:
// each side takes only its own, so a helper and a window of different builds never talk (the
// window finds no helper).
struct Hello {
    bool networkRights = false;
    std::vector<std::string> symbols;
    std::string loadError;
    corelib::CoreErrorCode loadErrorCode = corelib::CoreErrorCode::Unspecified;
    std::string refusal;
    corelib::CoreErrorCode refusalCode = corelib::CoreErrorCode::Unspecified;
    bool operator==(const Hello &) const = default;
};
std::string encodeHello(const Hello &hello);
std::optional<Hello> decodeHello(std::string_view text);

// Whole frames on a blocking socket. A write never raises SIGPIPE; a read gives nothing at the
// end of the stream, on an error or on a frame over the limit. Given `oversized`, the read takes a
// frame over the limit to its end instead, keeping nothing of it but its first four bytes (a
// request's id), which it puts there, and gives an empty body: the channel stays in step, so the
// request can be answered with an error and the next one read.
bool writeFrame(int fd, std::string_view body);
std::optional<std::string> readFrame(int fd, std::optional<std::uint32_t> *oversized = nullptr);

} // namespace mirvo::corehelper
