#pragma once

// The publisher's Ed25519 signature over a whole update package, checked without Qt: the
// privileged installer (update_install/), which loads no Qt, runs the same check as the app and
// the runner. The public key ships with the program (a setting beside the update manifest's
// address, not a secret); only a package whose signature verifies against it is installed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo {

enum class PackageSignatureCheck {
    valid,
    noKey, // the program has no usable publisher key: nothing can be trusted
    missing, // no signature, or one that is not 64 bytes of base64
    mismatch, // made by another key, or over another file
    unreadable, // the package cannot be read
};

inline constexpr std::size_t kUpdatePublicKeyBytes = 32;
inline constexpr std::size_t kUpdateSignatureBytes = 64;

// Padded base64 of exactly `bytes` bytes, blanks around it ignored; none for anything else.
std::optional<std::string> decodeBase64Exactly(std::string_view text, std::size_t bytes);

// The whole file open at `fd` (-1: it could not be opened) against the signature and the key,
// both in base64: the 64-byte signature and the raw 32-byte key.
PackageSignatureCheck checkPackageSignatureOf(int fd, std::string_view signature, std::string_view publicKey);

// "no_update_key", "signature_missing", "signature_mismatch", "unreadable_package"; empty for
// `valid`.
const char *packageSignatureCode(PackageSignatureCheck check);

// The setting "updatePublicKey" of the configuration assets below `assetsRoot` (the folder that
// holds "assets/"): the local "mobile_app_secrets.json" over its defaults, trimmed; empty when
// neither has one. With `rootOwnedOnly` a file counts only when it is a regular file (not a link)
// that root owns and no one else may write: what the privileged installer may trust.
std::string updatePublicKeyFromAssetFiles(const std::string &assetsRoot, bool rootOwnedOnly = false);

} // namespace mirvo
