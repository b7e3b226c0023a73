/*
 * Reads text and JSON members leniently, so that the link converters can treat absent, null and
 * blank values alike. The pointer overloads take what a member lookup returned, a null pointer
 * standing for an absent member.
 */
#include "native/xray/share_link_text.h"

#include "core/text_util.h"

namespace mirvo {

QString trimmedQueryValue(const ShareQueryMap &query, const QString &key)
{
    return trimText(query.value(key));
}

QStringList splitCommaList(const QString &text)
{
    QStringList out;
    for (QStringView piece : QStringView(text).split(u',')) {
        QString trimmed = trimText(piece);
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

QString withoutWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isTrimmableSpace(c))
            out.append(c);
    return out;
}

std::optional<Json> jsonObjectFromText(const QString &text)
{
    if (trimText(text).isEmpty())
        return std::nullopt;
    return parseJsonObject(text);
}

Json jsonStringList(const QStringList &items)
{
    Json list = Json::array();
    for (const QString &item : items)
        list.push_back(toStdString(item));
    return list;
}

QString exportText(const Json *value)
{
    if (!value || value->is_null())
        return {};
    return trimText(jsonTextForm(*value));
}

QString exportText(const Json &object, const char *key)
{
    return exportText(jsonMember(object, key));
}

std::optional<qint64> exportInteger(const Json *value)
{
    // Absence and null are told apart from zero here. A value that is no integer gets a second
    // chance as text, so the string "443" gives 443.
    if (!value || value->is_null())
        return std::nullopt;
    if (const auto whole = jsonInteger(*value))
        return whole;
    return parseDecimalInteger(jsonTextForm(*value));
}

bool exportFlag(const Json *value)
{
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    // Trimming happens in exportText, so " TRUE " counts as set, while "yes" and the empty text do
    // not.
    const QString text = exportText(value);
    return text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"1";
}

const Json &objectMemberOrEmpty(const Json &object, const char *key)
{
    // Static because a reference is returned: it has to outlive the call. The other result points
    // into the caller's object and lasts only as long as that does.
    static const Json empty = Json::object();
    const Json *member = jsonMember(object, key);
    return member && member->is_object() ? *member : empty;
}

} // namespace mirvo
