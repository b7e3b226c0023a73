/*
 * Turns members of a JSON object into typed values or an exception. Most keyed readers go through
 * present, which makes null and absent the same thing: a required reader then throws through
 * wrongType, an optional one returns nothing. isTrue, _date, _map and _maps are lenient and answer
 * a wrong type with false or an empty result. present, optionalList and optionalObject hand out a
 * pointer, not a copy, so the caller must keep the parsed object alive and unchanged while using
 * it.
 */
#include "domain/api_record_readers.h"

#include "core/errors.h"
#include "core/iso_time.h"
#include "core/text_util.h"

namespace mirvo::api_records {

namespace {

// Must not return: the callers dereference the member or the optional right after their check,
// with no exit of their own.
[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw TypeError(QStringLiteral("\"%1\": expected %2").arg(QString::fromLatin1(key), QString::fromLatin1(expected)));
}

} // namespace

const Json *present(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    return member && !member->is_null() ? member : nullptr;
}

QString requiredString(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    if (!member || !member->is_string())
        wrongType(key, "a text");
    return fromStdString(member->get<std::string>());
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    if (!member)
        return std::nullopt;
    if (!member->is_string())
        wrongType(key, "a text");
    return fromStdString(member->get<std::string>());
}

double requiredNumber(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    // Integers pass as well and are converted, so 3 reads as 3.0; beyond 2^53 the conversion may
    // round.
    if (!member || !member->is_number())
        wrongType(key, "a number");
    return member->get<double>();
}

std::optional<double> optionalNumber(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    if (!member)
        return std::nullopt;
    if (!member->is_number())
        wrongType(key, "a number");
    return member->get<double>();
}

qint64 requiredInteger(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    // An absent member becomes an empty optional here, so it shares one error with a member that
    // is no integer.
    const auto value = member ? jsonInteger(*member) : std::nullopt;
    if (!value)
        wrongType(key, "an integer");
    return *value;
}

std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    if (!member)
        return std::nullopt;
    const auto value = jsonInteger(*member);
    if (!value)
        wrongType(key, "an integer");
    return value;
}

std::optional<qint64> optionalTruncated(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    if (!member)
        return std::nullopt;
    if (!member->is_number())
        wrongType(key, "a number");
    // A number that jsonWhole refuses fails the read, so it cannot be mistaken for an absent
    // member.
    const auto value = jsonWhole(*member);
    if (!value)
        wrongType(key, "a finite number");
    return value;
}

bool isTrue(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    // The type test has to precede get, which throws on a non-boolean; 1 and "true" therefore read
    // as false.
    return member && member->is_boolean() && member->get<bool>();
}

const Json *optionalList(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    if (member && !member->is_array())
        wrongType(key, "a list");
    return member;
}

const Json *optionalObject(const Json &object, const char *key)
{
    const Json *member = present(object, key);
    if (member && !member->is_object())
        wrongType(key, "an object");
    return member;
}

std::optional<QDateTime> _date(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return parseIsoDateTime(fromStdString(value.get<std::string>()));
}

std::optional<QDateTime> _date(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    // No null check is needed: a null is not a string, so the other overload gives nothing for it.
    return member ? _date(*member) : std::nullopt;
}

Json _map(const Json &value)
{
    return value.is_object() ? value : Json::object();
}

QList<Json> _maps(const Json &value)
{
    QList<Json> out;
    if (!value.is_array())
        return out;
    for (const Json &element : value)
        if (element.is_object())
            out.append(element);
    return out;
}

QString _id(const Json &value)
{
    if (value.is_string()) {
        const QString id = fromStdString(value.get<std::string>());
        // Trimming serves the blank test only; surrounding blanks count toward the 128 units.
        if (!trimText(id).isEmpty() && id.size() <= 128)
            return id;
    }
    throw FormatException(QStringLiteral("Invalid option ID"));
}

Json deepPurchaseCopy(const Json &object)
{
    // The detour through text can change or refuse data: dump writes a non-finite number as null
    // and throws on a string that is not valid UTF-8.
    return Json::parse(object.dump());
}

} // namespace mirvo::api_records
