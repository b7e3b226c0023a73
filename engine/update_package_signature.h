#pragma once

// The publisher's Ed25519 signature over a whole update package. The public key ships with the
// program (a setting beside the update manifest's address, not a secret); a package is handed to
// the package manager only when its signature verifies against that key, so that neither the
// manifest's host nor anyone on the way can choose what is installed. Shared by the app, which
// checks a download before offering it, and the runner, which checks again before installing.

#include <QString>

namespace mirvo {

enum class PackageSignatureCheck {
    valid,
    noKey, // the program has no usable publisher key: nothing can be trusted
    missing, // no signature, or one that is not 64 bytes of base64
    mismatch, // made by another key, or over another file
    unreadable, // the package cannot be read
};

// `signature` and `publicKey` in base64: the 64-byte signature and the raw 32-byte key.
PackageSignatureCheck checkPackageSignature(const QString &packagePath, const QString &signature, const QString &publicKey);

// The code the app and the runner report for a check that did not pass: "no_update_key",
// "signature_missing", "signature_mismatch", "unreadable_package"; empty for `valid`.
QString packageSignatureErrorCode(PackageSignatureCheck check);

// The setting "updatePublicKey" of the configuration assets below `assetsRoot` (the folder that
// holds "assets/"): the local "mobile_app_secrets.json" over its defaults; empty when neither has one.
QString updatePublicKeyFromAssets(const QString &assetsRoot);

} // namespace mirvo
