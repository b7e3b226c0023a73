/*
 * Keeps the identity facts in one process-wide state and turns them into request header values.
 * initializeFrom() fills in the package and device facts, while separate setters hold the user
 * agent override, the source of the installation id and the locale tag. The getters work from that
 * state on each call and have a fallback for whatever was not set, so headers can be built before
 * start-up has finished. clientIdentityHeaders() collects their results, and both subscription
 * variants go through it. The state has no lock, so callers must not change it while another
 * thread reads.
 */
#include "core/client_identity.h"

#include "core/text_util.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace mirvo {

namespace {

// The defaults are what the getters see before initializeFrom() runs; resetForTests() assigns a
// fresh object to return to them.
struct IdentityState {
    std::optional<PackageInfo> package;
    std::optional<QString> devUserAgentOverride;
    QString deviceModel = QStringLiteral("unknown");
    QString osVersion = QStringLiteral("0");
    // Empty until initializeFrom() runs; deviceOs() then answers with buildOsName().
    QString deviceOs;
    std::function<QString()> installIdSource;
    std::optional<QString> localeTagOverride;
};

IdentityState &state()
{
    // Local to the function, so it is constructed on first use, whatever the order in which other
    // units initialise their statics.
    static IdentityState s;
    return s;
}

QString buildOsName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QStringLiteral("unknown");
#endif
}

// CR, LF and NUL would split or end a header line.
QString blankLineBreaks(QString text)
{
    // Each character is replaced, not removed, so words on either side of a break stay apart.
    for (QChar &c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    return text;
}

struct LocaleParts {
    QString language;
    QString script;
    QString region;
};

// Deprecated subtags read as their current forms.
QString currentLanguage(const QString &language)
{
    static const QList<QPair<QString, QString>> replaced = {
        {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")},
        {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    for (const auto &[old, current] : replaced)
        if (language == old)
            return current;
    return language;
}

QString currentRegion(const QString &region)
{
    static const QList<QPair<QString, QString>> replaced = {
        {QStringLiteral("BU"), QStringLiteral("MM")},
        {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")},
        {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")},
        {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    for (const auto &[old, current] : replaced)
        if (region == old)
            return current;
    return region;
}

// "ru-RU", "ru_RU.UTF-8", "zh-Hant-TW", "en": language, then a four-letter script, then a
// two-letter or three-digit region; anything after is ignored.
LocaleParts splitTag(const QString &tag)
{
    QString clean = tag;
    // An encoding or modifier goes first: "ru_RU.UTF-8" becomes "ru_RU", so the "-" inside "UTF-8"
    // adds no parts to the split.
    const qsizetype cut = clean.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        clean.truncate(cut);
    const QStringList parts = clean.split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    LocaleParts out;
    if (parts.isEmpty())
        return out;
    out.language = parts.first();
    // "C" and "POSIX" name the neutral system locale, not a language, so they are read as English.
    if (out.language == u"C" || out.language == u"POSIX")
        out.language = QStringLiteral("en");
    out.language = currentLanguage(out.language);
    static const QRegularExpression script(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z]{4}")));
    static const QRegularExpression region(QRegularExpression::anchoredPattern(QStringLiteral("([A-Za-z]{2}|[0-9]{3})")));
    // A script counts only before a region, and the first part that fits neither ends the scan.
    // "zh-Hant-TW" gives all three values; "ca-valencia-ES" stops at "valencia" and has no region.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (out.script.isEmpty() && out.region.isEmpty() && script.match(parts[i]).hasMatch())
            out.script = parts[i];
        else if (out.region.isEmpty() && region.match(parts[i]).hasMatch())
            out.region = currentRegion(parts[i]);
        else
            break;
    }
    return out;
}

} // namespace

QString ClientIdentity::zeroInstallId()
{
    return QStringLiteral("00000000-0000-4000-8000-000000000000");
}

QCoro::Task<void> ClientIdentity::initialize()
{
    // Nothing is awaited here, so the facts are gathered and stored in one go, without suspending.
    const DeviceFacts facts = DeviceInfo::current();
    initializeFrom(PackageInfo {facts.packageVersion, facts.buildNumber}, facts);
    co_return;
}

void ClientIdentity::initializeFrom(const std::optional<PackageInfo> &package, const std::optional<DeviceFacts> &device)
{
    IdentityState &s = state();
    s.package = package;
    // A blank name from the device counts as missing, and the platform this was built for stands
    // in.
    s.deviceOs = device && !trimText(device->osName).isEmpty() ? trimText(device->osName) : buildOsName();
    // Written out instead of left alone, so that a repeated call without device facts does not
    // keep the model and version of an earlier one.
    if (!device) {
        s.deviceModel = QStringLiteral("unknown");
        s.osVersion = QStringLiteral("0");
        return;
    }
    const QString name = trimText(device->computerName);
    // A computer without a name is reported by its operating system; s.deviceOs must therefore be
    // set before this line.
    s.deviceModel = _sanitizeHeaderValue(name.isEmpty() ? s.deviceOs : name);
    s.osVersion = _sanitizeHeaderValue(
        QStringLiteral("%1.%2.%3").arg(device->osMajor).arg(device->osMinor).arg(device->osBuild));
}

QString ClientIdentity::_sanitizeHeaderValue(const QString &text)
{
    // Breaks are blanked before trimming so that those at either end disappear too: "\nPC\r"
    // becomes "PC". The length is capped at 160 UTF-16 units.
    QString out = trimText(blankLineBreaks(text)).left(160);
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QString ClientIdentity::appVersion()
{
    const auto &package = state().package;
    return package ? package->version : QStringLiteral("0.0.0");
}

QString ClientIdentity::deviceOs()
{
    const QString &os = state().deviceOs;
    return os.isEmpty() ? buildOsName() : os;
}

QString ClientIdentity::deviceModel()
{
    return state().deviceModel;
}

QString ClientIdentity::osVersion()
{
    return state().osVersion;
}

QString ClientIdentity::buildNumberCompact()
{
    const auto &package = state().package;
    const QString build = trimText(package ? package->buildNumber : QStringLiteral("0"));
    if (build.isEmpty())
        return QStringLiteral("0");
    if (const auto whole = parseInteger(build))
        return QString::number(*whole);
    // Reached when parseInteger gives no number. The lookahead keeps the last digit of a run of
    // zeros: "007b" becomes "7b", while "000" becomes "0".
    static const QRegularExpression leadingZeros(QStringLiteral("^0+(?=\\d)"));
    QString rest = build;
    rest.replace(leadingZeros, QString());
    return rest.isEmpty() ? QStringLiteral("0") : rest;
}

QString ClientIdentity::userAgentMirvo()
{
    return QStringLiteral("Mirvo/") + appVersion() + u'/' + deviceOs() + u'/' + buildNumberCompact();
}

QString ClientIdentity::userAgentHappFallback()
{
    return QStringLiteral("Happ/") + userAgentMirvo();
}

QString ClientIdentity::userAgent()
{
    // The check also guarantees that the optional dereferenced below holds a value.
    if (hasDevUserAgentOverride())
        return trimText(*state().devUserAgentOverride);
    return userAgentMirvo();
}

bool ClientIdentity::hasDevUserAgentOverride()
{
    const auto &value = state().devUserAgentOverride;
    return value && !trimText(*value).isEmpty();
}

void ClientIdentity::applyDevUserAgentOverride(const std::optional<QString> &value)
{
    auto &override = state().devUserAgentOverride;
    const QString trimmed = value ? trimText(*value) : QString();
    // No value and a blank value mean the same: the override is dropped and userAgent() returns to
    // the program's own text.
    if (trimmed.isEmpty()) {
        override.reset();
        return;
    }
    // Blanking can leave new spaces at the ends, for instance from a NUL, hence the second trim
    // and the second test for emptiness.
    const QString clean = trimText(blankLineBreaks(trimmed)).left(512);
    if (clean.isEmpty())
        override.reset();
    else
        override = clean;
}

void ClientIdentity::setInstallIdSource(std::function<QString()> source)
{
    // The function is kept and called on each installId(), so whatever it captures must live as
    // long as it stays set.
    state().installIdSource = std::move(source);
}

QString ClientIdentity::installId()
{
    const auto &source = state().installIdSource;
    // An unset source and one that returns an empty id both end in the zero id.
    const QString id = source ? source() : QString();
    return id.isEmpty() ? zeroInstallId() : id;
}

QString ClientIdentity::localeTag()
{
    // An override is returned as it is, even when empty.
    if (const auto &tag = state().localeTagOverride)
        return *tag;
    const QStringList languages = QLocale().uiLanguages();
    return languages.isEmpty() ? QString() : languages.first();
}

void ClientIdentity::overrideLocaleTag(const std::optional<QString> &tag)
{
    state().localeTagOverride = tag;
}

QString ClientIdentity::deviceLocaleHeaderFor(const QString &tag)
{
    // "ru-RU" gives "RU"; "en" has no region and gives "EN"; an empty tag gives an empty value.
    const LocaleParts parts = splitTag(tag);
    if (!parts.region.isEmpty())
        return parts.region;
    return parts.language.toUpper();
}

QString ClientIdentity::acceptLanguageFor(const QString &tag)
{
    const LocaleParts parts = splitTag(tag);
    QStringList pieces;
    for (const QString &piece : {parts.language, parts.script, parts.region})
        if (!piece.isEmpty())
            pieces.append(piece);
    // "zh_Hant_TW.UTF-8" becomes "zh-Hant-TW,en,*". English and the wildcard follow any language,
    // so a server without that translation still has a choice.
    const QString joined = pieces.join(u'-');
    return joined.isEmpty() ? QStringLiteral("en,*") : joined + QStringLiteral(",en,*");
}

QString ClientIdentity::deviceLocaleHeader()
{
    return deviceLocaleHeaderFor(localeTag());
}

QString ClientIdentity::acceptLanguage()
{
    return acceptLanguageFor(localeTag());
}

void ClientIdentity::resetForTests()
{
    state() = IdentityState {};
}

IdentityHeaders clientIdentityHeaders(const ClientIdentityHeaderOptions &options)
{
    return {
        {QStringLiteral("User-Agent"),
            options.userAgentOverride ? *options.userAgentOverride : ClientIdentity::userAgent()},
        {QStringLiteral("X-App-Version"), ClientIdentity::appVersion()},
        {QStringLiteral("X-Device-Locale"), ClientIdentity::deviceLocaleHeader()},
        {QStringLiteral("X-Device-Os"), ClientIdentity::deviceOs()},
        {QStringLiteral("X-Device-Model"), ClientIdentity::deviceModel()},
        {QStringLiteral("X-Ver-Os"), ClientIdentity::osVersion()},
        {QStringLiteral("Accept-Language"), ClientIdentity::acceptLanguage()},
        {QStringLiteral("Accept-Encoding"), QStringLiteral("identity")},
        {QStringLiteral("X-Hwid"), ClientIdentity::installId()},
    };
}

IdentityHeaders subscriptionDownloadHeaders()
{
    return clientIdentityHeaders();
}

IdentityHeaders subscriptionDownloadHeadersHappFallback()
{
    // Built on userAgentMirvo(), so the development override does not affect it:
    // "Happ/Mirvo/4.1.0/Linux/412".
    return clientIdentityHeaders({.userAgentOverride = ClientIdentity::userAgentHappFallback()});
}

QString AppBuildVariant::displayAppVersion(const QString &version, const QString &buildNumber)
{
    if (buildNumber.isEmpty())
        return version;
    return version + QStringLiteral(" (") + buildNumber + u')';
}

} // namespace mirvo
