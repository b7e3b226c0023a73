#pragma once

// The publisher's signature check of engine/package_signature.h for the Qt sides: the app checks
// a download before offering it, the runner again before it asks for the administrator password.

#include "engine/package_signature.h"

#include <QString>

namespace mirvo {

// `signature` and `publicKey` in base64: the 64-byte signature and the raw 32-byte key.
PackageSignatureCheck checkPackageSignature(
    const QString &packagePath, const QString &signature, const QString &publicKey);

// The code the app and the runner report for a check that did not pass: "no_update_key",
// "signature_missing", "signature_mismatch", "unreadable_package"; empty for `valid`.
QString packageSignatureErrorCode(PackageSignatureCheck check);

// The setting "updatePublicKey" of the configuration assets below `assetsRoot` (the folder that
// holds "assets/"): the local "mobile_app_secrets.json" over its defaults; empty when neither has one.
QString updatePublicKeyFromAssets(const QString &assetsRoot);

// A key of the form a publisher key has (base64 of 32 bytes): without one no update is trusted.
bool isUsableUpdatePublicKey(const QString &publicKey);

} // namespace mirvo
