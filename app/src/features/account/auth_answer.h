#pragma once

// Reading the sign-in answers of the panel: a member counts only in the type the sign-in pages
// expect, anything else reads as missing.

#include "core/json.h"

#include <QString>

#include <optional>

namespace mirvo {

// The member when it is a non-empty text.
inline std::optional<QString> authAnswerText(const Json &answer, const char *key)
{
    const Json *value = jsonMember(answer, key);
    if (!value || !value->is_string())
        return std::nullopt;
    QString text = fromStdString(value->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The member is exactly the boolean true.
inline bool authAnswerTrue(const Json &answer, const char *key)
{
    const Json *value = jsonMember(answer, key);
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace mirvo
