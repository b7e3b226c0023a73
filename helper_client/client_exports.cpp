// The client library's C exports: every core export of core_calls.h, forwarded to the network
// helper with the signature the core library has, and the client's own (client_api.h).
#include "client.h"
#include "client_api.h"
#include "core_calls.h"
#include "envelope.h"
#include "xray_exports.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace mirvo::corehelper;

namespace {

// Decides what a caller gets when the call failed: an error answer built from the failure's words,
// or a plain null.
enum class Failure { Envelope, Null };

constexpr char kUnreachable[] = "the network helper is not running";

// Allocates with malloc because CGoFree releases the text with free. The extra byte carries the
// terminator, and the result is null when memory runs out.
char *copied(const std::string &text)
{
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Turns the helper's reply into what the core export would return. Text comes back as a copy the
// caller frees with CGoFree. A missing reply and a Failed one both count as failures, and
// `failure` picks their form.
char *forwardText(const char *name, Failure failure, std::vector<Arg> args)
{
    const std::optional<Reply> reply = Client::instance().call(name, std::move(args));
    if (reply && reply->status == ReplyStatus::Text)
        return copied(reply->text);
    // A reply that is neither Text nor Failed is a call that went through without a text, so it
    // gives null even for an export that reports its failures as Envelope.
    if (reply && reply->status != ReplyStatus::Failed)
        return nullptr;
    if (failure == Failure::Null)
        return nullptr;
    // Without a reply there are no words or code from the helper, so the fixed text stands in for
    // them.
    if (!reply)
        return mirvo::corelib::answerError(kUnreachable);
    return mirvo::corelib::answerFailure({reply->text, reply->code});
}

// What the helper's hello said, or null when it said nothing.
char *saidWithCode(const std::string &words, mirvo::corelib::CoreErrorCode said, int *code)
{
    // Empty words mean there is nothing to report. The caller's `code` then keeps its old value,
    // so it may be read only after a non-null answer.
    if (words.empty())
        return nullptr;
    if (code)
        *code = int(said);
    return copied(words);
}

// Drops the reply: a void export has no way to tell its caller that the helper refused the call or
// could not be reached.
void forwardVoid(const char *name, std::vector<Arg> args)
{
    Client::instance().call(name, std::move(args));
}

} // namespace

// `name` serves twice, as the exported symbol and, through #name, as the call name sent to the
// helper, so the two cannot drift apart. With Null as `failure`, the body becomes
// forwardText("<name>", Failure::Null, {}).
#define MIRVO_FORWARD_Text(name, failure)                                                                              \
    MIRVO_CORE_EXPORT char *name(void)                                                                                 \
    {                                                                                                                  \
        return forwardText(#name, Failure::failure, {});                                                               \
    }
#define MIRVO_FORWARD_TextOfText(name, failure)                                                                        \
    MIRVO_CORE_EXPORT char *name(char *a)                                                                              \
    {                                                                                                                  \
        return forwardText(#name, Failure::failure, {Arg::textOf(a)});                                                 \
    }
#define MIRVO_FORWARD_TextOfTwoTexts(name, failure)                                                                    \
    MIRVO_CORE_EXPORT char *name(char *a, char *b)                                                                     \
    {                                                                                                                  \
        return forwardText(#name, Failure::failure, {Arg::textOf(a), Arg::textOf(b)});                                 \
    }
// `failure` goes unused in the void shapes. They still take it because MIRVO_FORWARD passes the
// same two arguments to whichever shape it picks.
#define MIRVO_FORWARD_Void(name, failure)                                                                              \
    MIRVO_CORE_EXPORT void name(void)                                                                                  \
    {                                                                                                                  \
        forwardVoid(#name, {});                                                                                        \
    }
#define MIRVO_FORWARD_VoidOfInt64(name, failure)                                                                       \
    MIRVO_CORE_EXPORT void name(int64_t value)                                                                         \
    {                                                                                                                  \
        forwardVoid(#name, {Arg::integer(value)});                                                                     \
    }
#define MIRVO_FORWARD_VoidOfInt32(name, failure)                                                                       \
    MIRVO_CORE_EXPORT void name(int32_t value)                                                                         \
    {                                                                                                                  \
        forwardVoid(#name, {Arg::integer(value)});                                                                     \
    }
// Pastes the shape onto the prefix, so an entry of shape TextOfText uses MIRVO_FORWARD_TextOfText.
// A new shape in core_calls.h needs a macro of that name here, or the library does not compile.
#define MIRVO_FORWARD(name, shape, failure) MIRVO_FORWARD_##shape(name, failure)

extern "C" {

MIRVO_CORE_CALLS(MIRVO_FORWARD)

// The answers above are this library's own copies.
MIRVO_CORE_EXPORT void CGoFree(char *text)
{
    // Pairs with the malloc in copied(); a null pointer is allowed and does nothing.
    std::free(text);
}

int MirvoCoreHelperHas(const char *symbol)
{
    if (!symbol)
        return 0;
    // Answered before hello() is asked, so this question starts no helper.
    if (std::strcmp(symbol, "CGoFree") == 0)
        return 1;
    const std::optional<Hello> hello = Client::instance().hello();
    if (!hello)
        return 0;
    for (const std::string &present : hello->symbols)
        if (present == symbol)
            return 1;
    return 0;
}

// Uses hello(), which starts a helper when none runs. A helper that cannot be started gives 0, the
// same as one without the capability.
int MirvoCoreHelperHoldsNetworkRights(void)
{
    const std::optional<Hello> hello = Client::instance().hello();
    return hello && hello->networkRights ? 1 : 0;
}

char *MirvoCoreHelperRefusal(int *code)
{
    const std::optional<Hello> hello = Client::instance().runningHello();
    return hello ? saidWithCode(hello->refusal, hello->refusalCode, code) : nullptr;
}

char *MirvoCoreHelperLoadError(int *code)
{
    const std::optional<Hello> hello = Client::instance().runningHello();
    return hello ? saidWithCode(hello->loadError, hello->loadErrorCode, code) : nullptr;
}

int MirvoCoreHelperElevate(void)
{
    return Client::instance().elevate() ? 1 : 0;
}

char *MirvoCoreHelperElevationBlocked(int *code)
{
    const std::optional<mirvo::corelib::CoreFailure> blocked = Client::elevationBlocked();
    return blocked ? saidWithCode(blocked->words, blocked->code, code) : nullptr;
}

char *MirvoCoreHelperElevationFailure(int *code)
{
    const std::optional<mirvo::corelib::CoreFailure> failure = Client::instance().elevationFailure();
    return failure ? saidWithCode(failure->words, failure->code, code) : nullptr;
}

void MirvoCoreHelperDropUnansweredRefusal(void)
{
    Client::instance().dropUnansweredRefusal();
}

void MirvoCoreHelperDisconnect(void)
{
    Client::instance().disconnectAll();
}

int MirvoCoreHelperAddHostRoute(
    const char *destination, const char *gateway, uint32_t ifIndex, uint32_t metric, int *error)
{
    const std::optional<Reply> reply = Client::instance().call(
        kRouteAddVerb, {Arg::textOf(destination), Arg::textOf(gateway), Arg::integer(ifIndex), Arg::integer(metric)});
    // Stays empty for a missing reply and for one that is not Text, which the lines below read as
    // a failure.
    const std::string text = reply && reply->status == ReplyStatus::Text ? reply->text : std::string();
    const bool refused = reply && reply->status == ReplyStatus::Failed;
    // The prefix "failed " is 7 characters long, so atoi starts at the number behind it: "failed
    // 17" stores 17 and the function returns -1. A Failed reply is the helper's refusal and
    // becomes EPERM, while an empty text has no errno of its own and becomes EIO.
    if (error)
        *error = refused ? EPERM : text.rfind("failed ", 0) == 0 ? std::atoi(text.c_str() + 7) : text.empty() ? EIO : 0;
    return text == "created" ? 0 : text == "exists" ? 1 : -1;
}

int MirvoCoreHelperDeleteHostRoute(const char *destination, const char *gateway, uint32_t ifIndex, uint32_t metric)
{
    const std::optional<Reply> reply = Client::instance().call(kRouteDeleteVerb,
        {Arg::textOf(destination), Arg::textOf(gateway), Arg::integer(ifIndex), Arg::integer(metric)});
    // Just the exact text "1" counts as a removed route; a missing or Failed reply gives 0 as
    // well.
    return reply && reply->status == ReplyStatus::Text && reply->text == "1" ? 1 : 0;
}

int MirvoCoreHelperDeleteHostRoutesTo(const char *destination)
{
    const std::optional<Reply> reply = Client::instance().call(kRoutesDeleteToVerb, {Arg::textOf(destination)});
    // The count travels as decimal text, so "3" gives 3. A result of 0 also covers a call that got
    // no answer.
    return reply && reply->status == ReplyStatus::Text ? std::atoi(reply->text.c_str()) : 0;
}

} // extern "C"
