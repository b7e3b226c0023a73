#include "engine/update_package_signature.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace mirvo {

namespace {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

std::optional<QByteArray> strictBase64(const QString &text, int expectedBytes)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedBytes)
        return std::nullopt;
    return decoded.decoded;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

bool verifies(const QByteArray &publicKey, const QByteArray &signature, const uchar *message, qint64 length)
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), size_t(publicKey.size())), EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the message whole (no streaming): the package is mapped, not copied.
    static const unsigned char empty = 0;
    return EVP_DigestVerify(context.get(), bytes(signature), size_t(signature.size()), length > 0 ? message : &empty,
               size_t(length))
        == 1;
}

QString stringMember(const QString &path, const char *key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!document.is_object() || !document.contains(key) || !document[key].is_string())
        return {};
    return QString::fromStdString(document[key].get<std::string>()).trimmed();
}

} // namespace

PackageSignatureCheck checkPackageSignature(const QString &packagePath, const QString &signature, const QString &publicKey)
{
    const std::optional<QByteArray> key = strictBase64(publicKey, kPublicKeyBytes);
    if (!key)
        return PackageSignatureCheck::noKey;
    const std::optional<QByteArray> signatureBytes = strictBase64(signature, kSignatureBytes);
    if (!signatureBytes)
        return PackageSignatureCheck::missing;
    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly))
        return PackageSignatureCheck::unreadable;
    const qint64 size = package.size();
    uchar *mapped = size > 0 ? package.map(0, size) : nullptr;
    if (size > 0 && !mapped)
        return PackageSignatureCheck::unreadable;
    const bool valid = verifies(*key, *signatureBytes, mapped, size);
    if (mapped)
        package.unmap(mapped);
    return valid ? PackageSignatureCheck::valid : PackageSignatureCheck::mismatch;
}

QString packageSignatureErrorCode(PackageSignatureCheck check)
{
    switch (check) {
    case PackageSignatureCheck::valid:
        return {};
    case PackageSignatureCheck::noKey:
        return QStringLiteral("no_update_key");
    case PackageSignatureCheck::missing:
        return QStringLiteral("signature_missing");
    case PackageSignatureCheck::mismatch:
        return QStringLiteral("signature_mismatch");
    case PackageSignatureCheck::unreadable:
        break;
    }
    return QStringLiteral("unreadable_package");
}

QString updatePublicKeyFromAssets(const QString &assetsRoot)
{
    for (const char *asset : {"/assets/config/mobile_app_secrets.json", "/assets/config/mobile_app_secrets.defaults.json"}) {
        const QString key = stringMember(assetsRoot + QLatin1String(asset), "updatePublicKey");
        if (!key.isEmpty())
            return key;
    }
    return {};
}

} // namespace mirvo
