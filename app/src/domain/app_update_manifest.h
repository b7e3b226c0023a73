#pragma once

// The update manifest: the small JSON document the update server publishes about the newest
// build. Read leniently (numbers as numbers or numeric texts, texts in one or two languages);
// deciding whether an entry is newer, which installer address to download and under which file
// name to keep it. No state, no input or output.

#include "core/json.h"

#include <QString>

#include <optional>

namespace mirvo {

// A text in Russian and English; one plain string in the manifest serves both.
struct LocalizedUpdateText {
    QString ru = {};
    QString en = {};

    // A string, or {"ru", "en"} (each a string or null); anything else reads as two empty texts.
    // A member of another type fails with a TypeError.
    static LocalizedUpdateText fromJson(const Json &value);
    // "ru" gets Russian, every other code English; each falls back to the other language.
    QString forLocale(const QString &languageCode) const;

    bool operator==(const LocalizedUpdateText &) const = default;
};

struct AppUpdatePlatformEntry {
    QString version = {};
    int build = 0;
    LocalizedUpdateText title = {};
    LocalizedUpdateText notes = {};
    QString updateUrl = {}; // the page about the update, opened in the browser
    QString downloadUrl = {}; // the installer's address for the download inside the program
    // The installer's SHA-256 in hexadecimal; without a well-formed one nothing is downloaded
    // inside the program, since nothing could tell a tampered installer from the real one.
    QString sha256 = {};
    // The publisher's Ed25519 signature over the whole installer, in base64. An installer whose
    // signature does not verify against the publisher key shipped with the program is not
    // installed, whatever the manifest's host or digest say.
    QString signature = {};

    // A `version`, `updateUrl`, `downloadUrl`, `sha256` or `signature` of a type other than string or null
    // fails with a TypeError; `build` of a wrong type reads as 0.
    static AppUpdatePlatformEntry fromJson(const Json &object);

    // A version of the published form (isReleaseVersionText, base/update_order.h), a build above
    // 0 and an https update page.
    bool isValid() const;
    // A higher build; at the same build, a higher version text (three numeric parts).
    bool isNewerThan(int installedBuild, const QString &installedVersion) const;
    // 64 hexadecimal digits.
    bool hasValidSha256() const;
    // A signature of the publisher's form (64 bytes in base64); an entry without one is never
    // offered, since nothing it names could be installed.
    bool hasSignature() const;
    // The https `downloadUrl`, else the conventional address; none without a valid checksum.
    std::optional<QString> downloadUrlForPlatform() const;
    bool hasInAppDownloadFor() const { return downloadUrlForPlatform().has_value(); }
    // The download site's "/app/download/MirvoVPN_<version>+<build, 5 digits>_amd64.deb", the
    // file name one encoded path segment; none for an empty version or a build of 0 or less.
    static std::optional<QString> constructDownloadUrl(int build, const QString &version);
    // "MirvoVPN_<version>+<build, 5 digits>.deb", every character outside [0-9A-Za-z._+-]
    // replaced by "_" so that no version text can lead the file out of its folder.
    QString installerFileName() const;

    bool operator==(const AppUpdatePlatformEntry &) const = default;
};

struct AppUpdateManifest {
    int schemaVersion = 0;
    std::optional<AppUpdatePlatformEntry> android = {};
    std::optional<AppUpdatePlatformEntry> windows = {};
    std::optional<AppUpdatePlatformEntry> linux = {}; // the entry this program uses

    static AppUpdateManifest fromJson(const Json &object);
    // An integer unchanged, another number truncated, a text with an optional sign and decimal
    // or "0x" hexadecimal digits; none for anything else and for values outside `int`.
    static std::optional<int> asInt(const Json &value);
};

// The download site's https origin (a build setting).
QString appUpdateDownloadOrigin();

} // namespace mirvo
