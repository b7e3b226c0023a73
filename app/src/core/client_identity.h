#pragma once

// Who the client is, what it runs on and where: the values behind the identity headers sent
// with every panel API request and subscription download. Gathered once at start-up and read
// synchronously afterwards; derived values are computed on every read.

#include "core/device_info.h"

#include <QList>
#include <QPair>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace mirvo {

struct PackageInfo {
    QString version; // "4.1.0"
    QString buildNumber; // "412"
};

class ClientIdentity {
public:
    // The all-zero version-4 id sent while no installation id is known.
    static QString zeroInstallId();

    // Gathers the package and device information of this build and machine.
    static QCoro::Task<void> initialize();
    // The same from given facts; no device facts means they could not be read.
    static void initializeFrom(const std::optional<PackageInfo> &package, const std::optional<DeviceFacts> &device);

    static QString userAgent();
    static QString userAgentMirvo();
    static QString userAgentHappFallback();
    static QString buildNumberCompact();
    static QString deviceLocaleHeader();
    static QString acceptLanguage();
    static bool hasDevUserAgentOverride();

    static QString appVersion(); // the package version, "0.0.0" while unknown
    static QString deviceOs(); // the real operating system's name
    static QString deviceModel(); // the computer's name, sanitised
    static QString osVersion(); // "major.minor.build", sanitised

    static void applyDevUserAgentOverride(const std::optional<QString> &value);

    // The installation id sent as "X-Hwid"; until a source is set, the zero id. The start-up
    // sets the stored installation id as the source.
    static void setInstallIdSource(std::function<QString()> source);
    static QString installId();

    // The locale as a language tag ("ru-RU", "en", "zh-Hant-TW"); the system's first UI
    // language unless overridden (tests).
    static QString localeTag();
    static void overrideLocaleTag(const std::optional<QString> &tag);

    // Pure forms of the two locale values, for a given tag.
    static QString deviceLocaleHeaderFor(const QString &tag);
    static QString acceptLanguageFor(const QString &tag);

    static QString _sanitizeHeaderValue(const QString &text);

    // Back to the state before initialize(); for tests.
    static void resetForTests();
};

using IdentityHeaders = QList<QPair<QString, QString>>;

struct ClientIdentityHeaderOptions {
    std::optional<QString> userAgentOverride = {};
};

// The nine identity headers, in their fixed order, built afresh on every call.
IdentityHeaders clientIdentityHeaders(const ClientIdentityHeaderOptions &options = {});
IdentityHeaders subscriptionDownloadHeaders();
IdentityHeaders subscriptionDownloadHeadersHappFallback();

class AppBuildVariant {
public:
    // "4.1.0 (412)", or the version alone when the build number is empty.
    static QString displayAppVersion(const QString &version, const QString &buildNumber);
};

} // namespace mirvo
