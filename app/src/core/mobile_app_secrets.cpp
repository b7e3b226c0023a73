/*
 * Looks up settings by trying their sources in a fixed order and taking the first text that is not
 * blank. The secret is read afresh on each call, while the manifest URL is kept after its first
 * lookup until the reset. The coroutine forms await nothing and only wrap the plain lookups.
 */
#include "core/mobile_app_secrets.h"

#include "core/app_assets.h"
#include "core/json.h"
#include "core/text_util.h"
#include "engine/update_package_signature.h"

#include <QRegularExpression>

#include <optional>

namespace mirvo {

namespace {

// The optional tells "not looked up yet" from "looked up and found empty", so an absent URL is not
// searched for again.
std::optional<QString> &cachedManifestUrl()
{
    static std::optional<QString> url;
    return url;
}

// The trimmed text under `key` of one configuration asset; empty when the asset is missing,
// not a JSON object, or the member is not a text.
QString assetMember(const char *asset, const char *key)
{
    const auto text = AppAssets::loadText(QString::fromLatin1(asset));
    if (!text)
        return {};
    const auto document = parseJsonObject(*text);
    if (!document)
        return {};
    const Json *member = jsonMember(*document, key);
    if (!member || !member->is_string())
        return {};
    return trimText(fromStdString(member->get<std::string>()));
}

// The pattern is anchored, so the whole text must match: 63 or 65 digits are refused, and so is a
// "0x" prefix.
bool isSecretForm(const QString &value)
{
    static const QRegularExpression hex64(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{64}")));
    return hex64.match(value).hasMatch();
}

QString configuredSecret()
{
    QStringList candidates;
    candidates.append(trimText(qEnvironmentVariable(MobileAppSecrets::secretEnvironmentVariable)));
    candidates.append(assetMember(MobileAppSecrets::localAsset, "appSecret"));
    candidates.append(assetMember(MobileAppSecrets::defaultsAsset, "appSecret"));
    // The first non-empty candidate decides alone: a malformed environment value gives the empty
    // text even when an asset holds a well-formed secret. A blank value was trimmed to empty and
    // is passed over.
    for (const QString &candidate : candidates)
        if (!candidate.isEmpty())
            return isSecretForm(candidate) ? candidate : QString();
    return {};
}

} // namespace

QCoro::Task<QString> MobileAppSecrets::resolveMobileAppSecret()
{
    co_return configuredSecret();
}

bool MobileAppSecrets::mobileAppSecretConfigured()
{
    return !configuredSecret().isEmpty();
}

QCoro::Task<QString> MobileAppSecrets::resolveUpdateManifestUrl()
{
    co_return updateManifestUrl();
}

QString MobileAppSecrets::updateManifestUrl()
{
    auto &cached = cachedManifestUrl();
    if (!cached) {
        // Set before the search, so that finding nothing is remembered too.
        cached = QString();
        for (const char *asset : {localAsset, defaultsAsset}) {
            const QString url = assetMember(asset, "updateManifestUrl");
            if (!url.isEmpty()) {
                cached = url;
                break;
            }
        }
    }
    return *cached;
}

QString MobileAppSecrets::resolveUpdatePublicKey()
{
    return updatePublicKeyFromAssets(AppAssets::root());
}

void MobileAppSecrets::resetForTests()
{
    cachedManifestUrl().reset();
}

} // namespace mirvo
