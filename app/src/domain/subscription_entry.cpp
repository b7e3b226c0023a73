/*
 * Converts a subscription entry to and from its JSON form and holds the served body
 * zstd-compressed in between. Reading goes through small helpers that treat an absent member and a
 * null one alike and throw TypeError for a wrong type. The body is compressed when it is read and
 * decompressed again when the entry is written. Identifiers are hexadecimal timestamps, and the
 * displayed title is put together on demand from the parsed data and the URL.
 */
#include "domain/subscription_entry.h"

#include "core/text_util.h"
#include "domain/share_link_uri.h"

#include <QDebug>
#include <QRandomGenerator>

#include <zstd.h>

namespace mirvo {

namespace {

[[noreturn]] void wrongEntryType(const char *key, const char *expected)
{
    throw TypeError(
        QStringLiteral("subscription entry: \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

// The UTF-8 of a text member, or nothing when it is absent or null; any other type fails the read.
const std::string *optionalEntryString(const Json &json, const char *key)
{
    const Json *member = jsonMember(json, key);
    if (!member || member->is_null())
        return nullptr;
    if (!member->is_string())
        wrongEntryType(key, "text");
    // Points into `json` itself, so a large body is not copied here; the pointer must not outlive
    // that value.
    return &member->get_ref<const std::string &>();
}

std::optional<QString> optionalEntryText(const Json &json, const char *key)
{
    const std::string *text = optionalEntryString(json, key);
    return text ? std::optional(fromStdString(*text)) : std::nullopt;
}

// An absent, null or unparsable time becomes the current one, while a member that is not text
// still throws. The microseconds travel beside the QDateTime because it resolves only
// milliseconds.
PreciseTime fetchedAtFrom(const Json &json)
{
    const auto text = optionalEntryText(json, "fetchedAt");
    const auto time = text ? parseIsoTime(*text) : std::nullopt;
    if (!time)
        return PreciseTime::now(Qt::UTC);
    return {time->dateTime.toUTC(), time->microsecond};
}

} // namespace

CompressedBody::CompressedBody(QByteArrayView bytes) : m_size(bytes.size())
{
    if (bytes.isEmpty())
        return;
    // The bound is the worst-case output size, so compression cannot fail for lack of room.
    m_compressed.resize(qsizetype(ZSTD_compressBound(size_t(bytes.size()))));
    const size_t written
        = ZSTD_compress(m_compressed.data(), size_t(m_compressed.size()), bytes.data(), size_t(bytes.size()), 1);
    // It fails only without memory for its context: the body is then kept as it is.
    if (ZSTD_isError(written)) {
        qWarning().noquote() << QStringLiteral("[CompressedBody] kept uncompressed: ")
                + QString::fromUtf8(ZSTD_getErrorName(written));
        m_compressed = bytes.toByteArray();
        m_stored = true;
        return;
    }
    m_compressed.truncate(qsizetype(written));
    // Truncating only shortens the length; squeezing gives back the spare worst-case capacity,
    // without which little memory would be saved.
    m_compressed.squeeze();
}

QByteArray CompressedBody::bytes() const
{
    // An empty body was not compressed, so there is no frame to decode. Otherwise m_size is the
    // original length and sizes the output exactly.
    if (m_size == 0)
        return {};
    if (m_stored)
        return m_compressed;
    QByteArray out(m_size, Qt::Uninitialized);
    const size_t read = ZSTD_decompress(out.data(), size_t(out.size()), m_compressed.constData(), size_t(m_compressed.size()));
    // Never the buffer's leftovers: a body that does not come back whole is no body.
    if (ZSTD_isError(read) || read != size_t(m_size)) {
        qWarning().noquote() << QStringLiteral("[CompressedBody] cannot decompress the kept body");
        return {};
    }
    return out;
}

QString generateSubscriptionId()
{
    // The bound is exclusive: values run from 0 to 65535, so 10 adds "a" and 65535 adds "ffff",
    // and the identifiers vary in length.
    const quint32 random = QRandomGenerator::global()->bounded(65536u);
    return SubscriptionEntry::_generateId() + QString::number(random, 16);
}

QString SubscriptionEntry::_generateId()
{
    return QString::number(nowEpochMicros(), 16);
}

SubscriptionEntry SubscriptionEntry::fromJson(const Json &json)
{
    if (!json.is_object())
        throw TypeError(QStringLiteral("subscription entry: not an object"));
    SubscriptionEntry entry;
    const auto id = optionalEntryText(json, "id");
    // Only an absent or null id is replaced; an empty text is kept as it stands.
    entry.id = id ? *id : _generateId();
    entry.url = optionalEntryText(json, "url").value_or(QString());
    entry.fetchedAt = fetchedAtFrom(json);
    const Json *parsed = jsonMember(json, "parsed");
    // Read where it stands: a `?:` with a temporary object on one side would copy the whole list.
    static const Json noParsed = Json::object();
    // Unlike the other members, a "parsed" of the wrong type does not throw but reads as an empty
    // object.
    entry.parsed = ParsedSubscription::fromJson(parsed && parsed->is_object() ? *parsed : noParsed);
    if (const Json *original = jsonMember(json, "isOriginal"); original && !original->is_null()) {
        if (!original->is_boolean())
            wrongEntryType("isOriginal", "a boolean");
        entry.isOriginal = original->get<bool>();
    }
    if (const std::string *body = optionalEntryString(json, "sourceBody"))
        entry.sourceBody = CompressedBody(QByteArrayView(body->data(), qsizetype(body->size())));
    return entry;
}

Json SubscriptionEntry::toJson() const
{
    Json json = Json::object();
    json["id"] = toStdString(id);
    json["url"] = toStdString(url);
    json["fetchedAt"] = toStdString(formatIsoUtc(fetchedAt));
    json["parsed"] = parsed.toJson();
    // Left out when false, which is what reading an absent member gives.
    if (isOriginal)
        json["isOriginal"] = true;
    if (sourceBody && !sourceBody->isEmpty())
        json["sourceBody"] = normalizedUtf8(sourceBody->bytes()).toStdString();
    return json;
}

// The id and the URL carry over unchanged. As an unset change means "keep", a stored body can be
// replaced but not removed this way.
SubscriptionEntry SubscriptionEntry::copyWith(const SubscriptionEntryChanges &changes) const
{
    SubscriptionEntry copy = *this;
    if (changes.parsed)
        copy.parsed = *changes.parsed;
    if (changes.fetchedAt)
        copy.fetchedAt = *changes.fetchedAt;
    if (changes.isOriginal)
        copy.isOriginal = *changes.isOriginal;
    if (changes.sourceBody)
        copy.sourceBody = changes.sourceBody;
    return copy;
}

QString SubscriptionEntry::displayTitle() const
{
    QString title = parsed.profileTitle ? trimText(*parsed.profileTitle) : QString();
    if (title.isEmpty() && !url.isEmpty()) {
        if (const auto uri = ShareLinkUri::parse(url); uri && !uri->host.isEmpty())
            title = uri->host;
    }
    if (title.isEmpty())
        title = QStringLiteral("Подписка");
    if (const auto fileName = parsed.contentDispositionFilename())
        title += u'-' + *fileName;
    return title;
}

} // namespace mirvo
