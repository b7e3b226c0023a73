// The answer envelope of the core's C exports: base64 of a UTF-8 JSON object.
#pragma once

#include "core_error_code.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace mirvo::corelib {

using Json = nlohmann::ordered_json;

// The envelope's base64 (base/base64.h): the standard alphabet; "=" may be left out, but when
// present it must be right; no white space. Empty optional on bad input.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// A malloc'ed copy for the caller to release with CGoFree.
char *toCString(std::string_view text);

char *answerSuccess(const Json &data);
char *answerSuccess();
char *answerError(std::string_view message);
// The error answer with the failure's code in "code" (none when it has none).
char *answerFailure(const CoreFailure &failure);

// Nesting deeper than this is refused before a document is parsed: the translator and the
// library's copies walk documents recursively, and a request nested 100,000 levels deep would
// end the helper on its own stack.
inline constexpr int kMaxJsonDepth = 128;
// Json::parse for text from outside; throws std::runtime_error (a parse error, or nesting past
// kMaxJsonDepth) with a readable message.
Json parseBoundedJson(std::string_view text);

// Decodes a base64 JSON request object; throws RequestError with a readable message.
struct RequestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
Json decodeRequest(const char *request);

// Typed members of a request object: a missing member gives the fallback; a member of another type throws.
std::string requestText(const Json &object, const char *key, const std::string &fallback = {});
long long requestInt(const Json &object, const char *key, long long fallback);

} // namespace mirvo::corelib
