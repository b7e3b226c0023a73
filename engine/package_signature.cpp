/*
 * Verifies an Ed25519 signature over an open file and finds the public key for it in JSON
 * configuration files. Key and signature arrive as base64 text and must decode to their exact
 * lengths before the file is looked at. The file is then mapped and handed to OpenSSL in one
 * piece, and each way to fail has its own result, which can be turned into a text code. Nothing is
 * kept between calls, and the caller's descriptor stays open.
 */
#include "engine/package_signature.h"

#include "base/base64.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace mirvo {

namespace {

std::string_view trimmed(std::string_view text)
{
    // The result is a view into the caller's text, so it must not outlive it.
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

const unsigned char *bytes(const std::string &data)
{
    return reinterpret_cast<const unsigned char *>(data.data());
}

bool verifies(const std::string &publicKey, const std::string &signature, const void *message, std::size_t length)
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()), EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; naming one makes the
    // initialisation fail.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    static const unsigned char empty = 0;
    // Only 1 means a match: 0 is a mismatch and a negative value an error, so testing for non-zero
    // would accept errors.
    return EVP_DigestVerify(context.get(), bytes(signature), signature.size(),
               length > 0 ? static_cast<const unsigned char *>(message) : &empty, length)
        == 1;
}

// The whole text of a file; none when it cannot be read or, with `rootOwnedOnly`, is not root's alone.
std::optional<std::string> readAssetFile(const std::string &path, bool rootOwnedOnly)
{
    // O_NONBLOCK keeps a FIFO at this path from blocking the open before the file type is checked;
    // O_NOFOLLOW refuses a link only in the last path component.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    std::string text;
    // Checked on the descriptor, not the path, so the answers describe the very file that is read
    // below.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok && rootOwnedOnly)
        ok = info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    char buffer[4096];
    for (ssize_t got = 0; ok && (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0)
            ok = false;
        else
            text.append(buffer, std::size_t(got));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> decodeBase64Exactly(std::string_view text, std::size_t bytes)
{
    text = trimmed(text);
    // 32 bytes need (32 + 2) / 3 * 4 = 44 characters, 64 bytes need 88.
    if (text.size() != (bytes + 2) / 3 * 4)
        return std::nullopt;
    std::optional<std::string> decoded
        = decodeBase64(text, {.alphabet = Base64Alphabet::Standard, .padding = Base64Padding::Required});
    // The padding still decides the length: 44 characters can hold 31, 32 or 33 bytes.
    if (!decoded || decoded->size() != bytes)
        return std::nullopt;
    return decoded;
}

PackageSignatureCheck checkPackageSignatureOf(int fd, std::string_view signature, std::string_view publicKey)
{
    const std::optional<std::string> key = decodeBase64Exactly(publicKey, kUpdatePublicKeyBytes);
    if (!key)
        return PackageSignatureCheck::noKey;
    const std::optional<std::string> signatureBytes = decodeBase64Exactly(signature, kUpdateSignatureBytes);
    if (!signatureBytes)
        return PackageSignatureCheck::missing;
    struct stat info { };
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return PackageSignatureCheck::unreadable;
    // Ed25519 signs the message whole (no streaming): the package is mapped, not copied.
    const std::size_t length = std::size_t(info.st_size);
    void *mapped = nullptr;
    // mmap refuses a length of zero, so an empty file keeps the null pointer and is verified as an
    // empty message.
    if (length > 0) {
        mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED)
            return PackageSignatureCheck::unreadable;
    }
    const bool valid = verifies(*key, *signatureBytes, mapped, length);
    if (mapped)
        ::munmap(mapped, length);
    return valid ? PackageSignatureCheck::valid : PackageSignatureCheck::mismatch;
}

const char *packageSignatureCode(PackageSignatureCheck check)
{
    switch (check) {
    case PackageSignatureCheck::valid:
        return "";
    case PackageSignatureCheck::noKey:
        return "no_update_key";
    case PackageSignatureCheck::missing:
        return "signature_missing";
    case PackageSignatureCheck::mismatch:
        return "signature_mismatch";
    // Shares the final return, which also covers a value outside the enumeration.
    case PackageSignatureCheck::unreadable:
        break;
    }
    return "unreadable_package";
}

std::string updatePublicKeyFromAssetFiles(const std::string &assetsRoot, bool rootOwnedOnly)
{
    for (const char *asset :
        {"/assets/config/mobile_app_secrets.json", "/assets/config/mobile_app_secrets.defaults.json"}) {
        const std::optional<std::string> text = readAssetFile(assetsRoot + asset, rootOwnedOnly);
        if (!text)
            continue;
        // With exceptions off, malformed JSON gives a discarded value, which is no object, so the
        // next file is tried.
        const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
        if (!document.is_object() || !document.contains("updatePublicKey") || !document["updatePublicKey"].is_string())
            continue;
        const std::string key(trimmed(document["updatePublicKey"].get_ref<const std::string &>()));
        // A blank key in the first file falls through to the defaults.
        if (!key.empty())
            return key;
    }
    return {};
}

} // namespace mirvo
