/*
 * Parses the update manifest into one entry per platform and derives the download address and the
 * local file name from an entry. AppUpdateManifest::fromJson hands each platform's object to
 * AppUpdatePlatformEntry::fromJson, which reads texts through manifestTextMember and the build
 * through asInt. Parsing does not judge the values: isValid, isNewerThan and hasSignature are
 * questions the caller must ask separately. Only the checksum is enforced along the way, by
 * downloadUrlForPlatform.
 */
#include "domain/app_update_manifest.h"

#include "base/update_order.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "engine/package_signature.h"

#include <QUrl>

#include <cmath>
#include <limits>

#ifndef MIRVO_UPDATE_DOWNLOAD_ORIGIN
// Applies only when the build defines no origin. The value must be a string literal, as
// QStringLiteral requires, and must not end in a slash, since constructDownloadUrl appends
// "/app/download/".
#define MIRVO_UPDATE_DOWNLOAD_ORIGIN "https://download.mirvo.invalid"
#endif

namespace mirvo {

namespace {

std::optional<int> manifestIntFrom(qint64 value)
{
    // The range is tested while the value is still 64 bits wide; after the cast an overflow would
    // go unnoticed.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

// A text member; absent or null reads as empty, another type fails the manifest.
QString manifestTextMember(const Json &object, const char *key, bool trim = true)
{
    // contains must come first: operator[] on a const object has undefined behaviour for a missing
    // key.
    if (!object.contains(key) || object[key].is_null())
        return {};
    if (!object[key].is_string())
        throw TypeError(QStringLiteral("update manifest: %1 is not a text").arg(QLatin1String(key)));
    const QString text = fromStdString(object[key].get<std::string>());
    return trim ? trimText(text) : text;
}

// VERSION+BUILD, as the package names its own version.
QString manifestPackageVersion(const QString &version, int build)
{
    return QString::fromStdString(packageVersionOf(version.toStdString(), build));
}

std::optional<AppUpdatePlatformEntry> manifestParseEntry(const Json &object, const char *key)
{
    // A platform whose value is not an object counts as absent. A TypeError from inside an entry
    // is not caught, so a numeric "version" under "android" fails the whole manifest, the "linux"
    // entry included.
    if (!object.contains(key) || !object[key].is_object())
        return std::nullopt;
    return AppUpdatePlatformEntry::fromJson(object[key]);
}

} // namespace

QString appUpdateDownloadOrigin()
{
    return QStringLiteral(MIRVO_UPDATE_DOWNLOAD_ORIGIN);
}

LocalizedUpdateText LocalizedUpdateText::fromJson(const Json &value)
{
    if (value.is_string()) {
        const QString text = trimText(fromStdString(value.get<std::string>()));
        return {.ru = text, .en = text};
    }
    if (!value.is_object())
        return {};
    return {.ru = manifestTextMember(value, "ru"), .en = manifestTextMember(value, "en")};
}

QString LocalizedUpdateText::forLocale(const QString &languageCode) const
{
    // The match is exact: a code such as "ru_RU" gets English first.
    if (languageCode == QStringLiteral("ru"))
        return ru.isEmpty() ? en : ru;
    return en.isEmpty() ? ru : en;
}

AppUpdatePlatformEntry AppUpdatePlatformEntry::fromJson(const Json &object)
{
    AppUpdatePlatformEntry entry;
    entry.version = manifestTextMember(object, "version");
    // A missing build arrives as JSON null, which asInt refuses, and ends as 0; isValid then turns
    // the entry down.
    entry.build = AppUpdateManifest::asInt(object.value("build", Json())).value_or(0);
    entry.updateUrl = manifestTextMember(object, "updateUrl");
    entry.downloadUrl = manifestTextMember(object, "downloadUrl");
    entry.title = LocalizedUpdateText::fromJson(object.value("title", Json()));
    entry.notes = LocalizedUpdateText::fromJson(object.value("notes", Json()));
    // Lower case gives the digest one form, so entries that differ only in the case of its digits
    // compare equal.
    entry.sha256 = manifestTextMember(object, "sha256").toLower();
    entry.signature = manifestTextMember(object, "signature");
    return entry;
}

bool AppUpdatePlatformEntry::isValid() const
{
    // The privileged step installs only a version of the published form: another is not offered.
    return isReleaseVersionText(version.toStdString()) && build > 0 && updateUrl.startsWith(QStringLiteral("https://"));
}

bool AppUpdatePlatformEntry::isNewerThan(int installedBuild, const QString &installedVersion) const
{
    return isNewerRelease(build, version.toStdString(), installedBuild, installedVersion.toStdString());
}

bool AppUpdatePlatformEntry::hasValidSha256() const
{
    if (sha256.size() != 64)
        return false;
    for (QChar c : sha256) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

bool AppUpdatePlatformEntry::hasSignature() const
{
    return decodeBase64Exactly(signature.toStdString(), kUpdateSignatureBytes).has_value();
}

std::optional<QString> AppUpdatePlatformEntry::downloadUrlForPlatform() const
{
    // The checksum gate stands before both kinds of address, so a published downloadUrl does not
    // get round it.
    if (!hasValidSha256())
        return std::nullopt;
    const QString given = trimText(downloadUrl);
    if (given.startsWith(QStringLiteral("https://")))
        return given;
    return constructDownloadUrl(build, version);
}

std::optional<QString> AppUpdatePlatformEntry::constructDownloadUrl(int build, const QString &version)
{
    if (version.isEmpty() || build <= 0)
        return std::nullopt;
    // The version is the publisher's text: encoded, a "/", "?" or "#" in it stays inside the name.
    const QString name
        = QStringLiteral("MirvoVPN_") + manifestPackageVersion(version, build) + QStringLiteral("_amd64.deb");
    // "+" is exempt from encoding, so version 1.2.3 with build 45 gives a path ending in
    // "MirvoVPN_1.2.3+00045_amd64.deb".
    return appUpdateDownloadOrigin() + QStringLiteral("/app/download/")
        + QString::fromLatin1(QUrl::toPercentEncoding(name, "+"));
}

QString AppUpdatePlatformEntry::installerFileName() const
{
    QString name = QStringLiteral("MirvoVPN_") + manifestPackageVersion(version, build) + QStringLiteral(".deb");
    for (QChar &c : name) {
        // Works per UTF-16 unit, so a character outside the basic plane becomes two underscores.
        // Dots are kept, but with slashes replaced and the fixed prefix in front, ".." is merely
        // part of a name.
        const bool kept = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.'
            || c == u'_' || c == u'+' || c == u'-';
        if (!kept)
            c = u'_';
    }
    return name;
}

AppUpdateManifest AppUpdateManifest::fromJson(const Json &object)
{
    AppUpdateManifest manifest;
    // The argument must be a JSON object, because value throws on any other kind. A missing or
    // unreadable schema version reads as 0.
    manifest.schemaVersion = asInt(object.value("schemaVersion", Json())).value_or(0);
    manifest.android = manifestParseEntry(object, "android");
    manifest.windows = manifestParseEntry(object, "windows");
    manifest.linux = manifestParseEntry(object, "linux");
    return manifest;
}

std::optional<int> AppUpdateManifest::asInt(const Json &value)
{
    // Unsigned numbers are handled first because is_number_integer is true for them as well: 2^64
    // - 1 read as a signed 64-bit value would become -1 and pass the range test.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > std::uint64_t(std::numeric_limits<int>::max()) ? std::nullopt : std::optional<int>(int(number));
    }
    if (value.is_number_integer())
        return manifestIntFrom(value.get<qint64>());
    if (value.is_number_float()) {
        // Truncation precedes the range test, so 2147483647.9 is accepted as 2147483647 while
        // 2147483648.0 is refused. NaN and infinity survive trunc and are stopped by isfinite.
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(d);
    }
    if (value.is_string())
        return lenientIntegerText(value.get<std::string>());
    return std::nullopt;
}

} // namespace mirvo
