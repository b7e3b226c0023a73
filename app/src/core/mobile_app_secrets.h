#pragma once

// Values that ship with a build but stay out of the code: the app secret of the code sign-in,
// the update manifest URL and the update publisher's public key. Both come from the configuration assets
// "assets/config/mobile_app_secrets.json" (local, not in the source tree) over
// "assets/config/mobile_app_secrets.defaults.json"; the secret may also come from the
// environment variable MIRVO_APP_SECRET, which wins. The secret is never logged or shown.

#include <QString>

#include <QCoroTask>

namespace mirvo {

class MobileAppSecrets {
public:
    static inline const char *const localAsset = "assets/config/mobile_app_secrets.json";
    static inline const char *const defaultsAsset = "assets/config/mobile_app_secrets.defaults.json";
    static inline const char *const secretEnvironmentVariable = "MIRVO_APP_SECRET";

    // The app secret: 64 hexadecimal characters, or the empty text when none is configured
    // (or the configured value has another form), which turns the code sign-in off.
    static QCoro::Task<QString> resolveMobileAppSecret();
    // Whether a secret of the right form is configured, read now.
    static bool mobileAppSecretConfigured();

    // The update manifest URL, trimmed, or the empty text; looked up once per process.
    static QCoro::Task<QString> resolveUpdateManifestUrl();
    static QString updateManifestUrl();

    // The update publisher's Ed25519 public key (base64 of its 32 bytes), or the empty text.
    // Not a secret: it is how the program tells the publisher's packages from any other, so it
    // ships beside the manifest address; the runner reads the same setting for its own check.
    static QString resolveUpdatePublicKey();

    // Forgets the cached manifest URL; for tests.
    static void resetForTests();
};

} // namespace mirvo
