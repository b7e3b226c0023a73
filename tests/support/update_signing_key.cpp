/*
 * Makes a fresh Ed25519 key pair for each object, signs bytes with its private half, and writes
 * its public half into the settings of an asset root that it then makes current. Since no two
 * objects share a key, signatures meant to match the installed settings must come from the object
 * that installed them.
 */
#include "support/update_signing_key.h"

#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <stdexcept>

namespace mirvo::test {

UpdateSigningKey::UpdateSigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free)
{
    if (!m_key)
        throw std::runtime_error("no Ed25519 key");
}

QString UpdateSigningKey::publicKey() const
{
    // A raw Ed25519 public key is 32 bytes, which makes 44 characters of Base64.
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length);
    return QString::fromLatin1(raw.toBase64());
}

QString UpdateSigningKey::sign(const QByteArray &bytes) const
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    // The digest is null because Ed25519 does its own hashing and takes the whole message in one
    // call.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
               reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()))
            != 1)
        throw std::runtime_error("signing failed");
    return QString::fromLatin1(signature.toBase64());
}

void UpdateSigningKey::installAt(const QString &root, const QString &manifestUrl) const
{
    QDir(root).mkpath(QStringLiteral("assets/config"));
    nlohmann::ordered_json settings = {{"updatePublicKey", publicKey().toStdString()}};
    // An empty URL leaves the entry out instead of writing an empty string.
    if (!manifestUrl.isEmpty())
        settings["updateManifestUrl"] = manifestUrl.toStdString();
    QFile file(root + QStringLiteral("/assets/config/mobile_app_secrets.json"));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the test's settings");
    file.write(QByteArray::fromStdString(settings.dump()));
    // Flushes QFile's buffer before the root is switched to this folder.
    file.close();
    AppAssets::overrideRoot(root);
    MobileAppSecrets::resetForTests();
}

} // namespace mirvo::test
