#include "envelope.h"

#include "json_nesting.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mirvo::corelib {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v
            = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = decodeChar(c);
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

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
    return toCString(base64Encode(answer.dump()));
}

char *answerSuccess()
{
    Json answer = {{"success", true}};
    return toCString(base64Encode(answer.dump()));
}

char *answerError(std::string_view message)
{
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
        throw RequestError(std::string("request is not JSON: ") + e.what());
    }
    if (!object.is_object())
        throw RequestError("request is not a JSON object");
    return object;
}

std::string requestText(const Json &object, const char *key, const std::string &fallback)
{
    auto it = object.find(key);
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
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d))
            return static_cast<long long>(d);
    }
    throw RequestError(std::string("request member \"") + key + "\" is not a number");
}

} // namespace mirvo::corelib
