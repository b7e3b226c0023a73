/*
 * Turns the core's results into C strings for its exports and reads their requests back into JSON.
 * Answers are built as JSON, encoded as base64 and copied to malloc'ed memory. Requests go the
 * other way, and each failed step throws a RequestError whose text the exports can return as an
 * error answer.
 */
#include "envelope.h"

#include "json_nesting.h"

#include "base/base64.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mirvo::corelib {

std::string base64Encode(std::string_view bytes)
{
    return encodeBase64(bytes);
}

std::optional<std::string> base64Decode(std::string_view text)
{
    return decodeBase64(text, {.alphabet = Base64Alphabet::Standard, .padding = Base64Padding::Optional});
}

// The memory comes from malloc because CGoFree releases it with free. An empty text gives an
// allocated "", while null means that the allocation failed.
char *toCString(std::string_view text)
{
    char *p = static_cast<char *>(std::malloc(text.size() + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

char *answerSuccess(const Json &data)
{
    Json answer = {{"success", true}, {"data", data}};
    // A plain dump throws on invalid UTF-8, so callers need a catch, such as guarded in the
    // exports.
    return toCString(base64Encode(answer.dump()));
}

char *answerSuccess()
{
    Json answer = {{"success", true}};
    return toCString(base64Encode(answer.dump()));
}

char *answerError(std::string_view message)
{
    // Going through answerFailure gives the message the same UTF-8 replacement, so an exception
    // text with broken bytes can still be answered.
    return answerFailure(CoreFailure(std::string(message)));
}

char *answerFailure(const CoreFailure &failure)
{
    Json answer = {{"success", false}, {"error", failure.words}};
    if (failure.code != CoreErrorCode::Unspecified)
        answer["code"] = coreErrorCodeName(failure.code);
    // Texts from child processes may carry invalid UTF-8; replace rather than fail the answer.
    return toCString(base64Encode(answer.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

Json parseBoundedJson(std::string_view text)
{
    if (!jsonNestsWithin(text, kMaxJsonDepth))
        throw std::runtime_error("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return Json::parse(text);
}

Json decodeRequest(const char *request)
{
    if (!request || !*request)
        throw RequestError("empty request");
    const auto raw = base64Decode(request);
    if (!raw)
        throw RequestError("request is not base64");
    Json object;
    try {
        object = parseBoundedJson(*raw);
    } catch (const std::exception &e) {
        // Parse errors and the depth refusal both derive from std::exception, so this one catch
        // covers them.
        throw RequestError(std::string("request is not JSON: ") + e.what());
    }
    // A list or a bare number is valid JSON as well, but looking up members in it would find
    // nothing and quietly give the fallbacks.
    if (!object.is_object())
        throw RequestError("request is not a JSON object");
    return object;
}

std::string requestText(const Json &object, const char *key, const std::string &fallback)
{
    auto it = object.find(key);
    // An explicit null counts as a missing member.
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw RequestError(std::string("request member \"") + key + "\" is not a text");
    return it->get<std::string>();
}

long long requestInt(const Json &object, const char *key, long long fallback)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (it->is_number_integer())
        return it->get<long long>();
    // A fraction is cut toward zero, not refused: 5.9 gives 5.
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d))
            return static_cast<long long>(d);
    }
    throw RequestError(std::string("request member \"") + key + "\" is not a number");
}

} // namespace mirvo::corelib
