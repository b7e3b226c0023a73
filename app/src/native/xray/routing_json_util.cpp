/*
 * Reads members of a JSON object for code that edits configuration sections, giving a default
 * where a member is absent. The section readers return copies, so a change to the result reaches
 * the configuration only when the caller stores it back.
 */
#include "native/xray/routing_json_util.h"

#include "core/text_util.h"

namespace mirvo {

QString memberTextOrNull(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value ? jsonTextForm(*value) : QStringLiteral("null");
}

bool memberIsBlank(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return !value || value->is_null() || trimText(jsonTextForm(*value)).isEmpty();
}

bool _isServiceOutbound(const Json &outbound)
{
    // An absent tag or protocol reads as "null", which matches none of the names below, so such an
    // outbound counts as one that carries traffic.
    const QString tag = memberTextOrNull(outbound, "tag").toLower();
    const QString protocol = memberTextOrNull(outbound, "protocol").toLower();
    return tag == u"direct" || tag == u"block" || tag == u"dns" || protocol == u"freedom" || protocol == u"blackhole"
        || protocol == u"dns";
}

Json objectCopyOrEmpty(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_object() ? *value : Json::object();
}

Json objectCopyOrNew(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return Json::object();
    // A list or a string stops the edit here, where objectCopyOrEmpty would treat it as an empty
    // section.
    if (!value->is_object())
        throw UnexpectedSection {};
    return *value;
}

Json listCopyOrEmpty(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_array() ? *value : Json::array();
}

} // namespace mirvo
