/*
 * Seals a shared subscription into base64url text and opens it again with OpenSSL. Both directions
 * meet in _deriveKey, which gives the two sides the same AES key because each combines its own
 * private key with the other's public key. The decoded text is laid out as sender public key (32
 * bytes), nonce (12), ciphertext and tag (16), and seal and open must agree on that order. OpenSSL
 * failures become ShareCryptoError through check, and open turns every exception into
 * ShareDecryptException.
 */
#include "features/sharing/share_crypto.h"

#include "core/json.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <string>

namespace mirvo {

namespace {

// EVP's default IV length for GCM is 12 bytes, so the nonce needs no length setting before it is
// passed to init.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr int kKeyBytes = 32;
// Bound into every derived key as the HKDF info: changing this text gives different keys, so texts
// sealed with the old value no longer open.
constexpr char kHkdfInfo[] = "mirvo-share-v1";

void check(bool ok)
{
    if (!ok)
        throw ShareCryptoError();
}

template<typename T, void (*Free)(T *)> struct Freer {
    void operator()(T *value) const { Free(value); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Freer<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// Takes ownership of a new key. A null key, OpenSSL's sign of failure, throws before it is
// wrapped; copies of the returned pointer share one EVP_PKEY, freed with the last.
std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY *key)
{
    check(key != nullptr);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

ShareKeyPair pairOf(std::shared_ptr<EVP_PKEY> key)
{
    QByteArray publicKey(ShareQr::keyLength, '\0');
    size_t length = size_t(publicKey.size());
    // length goes in as the buffer's capacity and comes back as the number of bytes written.
    check(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(publicKey.data()), &length) == 1
        && length == size_t(ShareQr::keyLength));
    return ShareKeyPair {.keyPair = std::move(key), .publicKey = publicKey};
}

ShareKeyPair generateKeys()
{
    return pairOf(ownKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")));
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// Ciphertext followed by the tag.
QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain)
{
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr);
    check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1);
    int length = 0;
    // A null output buffer marks this input as associated data: it is authenticated but not
    // encrypted, and it must go in before the plaintext.
    check(EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(aad), int(aad.size())) == 1);
    QByteArray out(plain.size() + kTagBytes, '\0');
    check(EVP_EncryptUpdate(ctx.get(), bytes(out), &length, bytes(plain), int(plain.size())) == 1);
    int tail = 0;
    check(EVP_EncryptFinal_ex(ctx.get(), bytes(out) + length, &tail) == 1);
    // GCM adds no padding, so the ciphertext is as long as the plaintext and the tag starts at
    // plain.size(): 100 bytes in give 116 out.
    check(length + tail == plain.size());
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(out) + plain.size()) == 1);
    return out;
}

// None when the tag does not verify.
std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad,
    const QByteArray &cipher, QByteArray tag)
{
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr);
    check(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1);
    int length = 0;
    check(EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(aad), int(aad.size())) == 1);
    QByteArray plain(cipher.size(), '\0');
    check(EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, bytes(cipher), int(cipher.size())) == 1);
    // The expected tag has to be set before DecryptFinal, which does the comparison. Until that
    // succeeds, plain holds unverified bytes and must not leave this function.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) == 1);
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &tail) != 1)
        return std::nullopt;
    return plain;
}

} // namespace

ShareKeyPair ShareKeyPair::fromPrivateBytes(const QByteArray &privateKey)
{
    check(privateKey.size() == ShareQr::keyLength);
    return pairOf(ownKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), size_t(privateKey.size()))));
}

QCoro::Task<ShareKeyPair> ShareCrypto::newReceiverKeys()
{
    co_return generateKeys();
}

QByteArray ShareCrypto::randomSecret()
{
    QByteArray secret(ShareQr::secretLength, '\0');
    check(RAND_bytes(bytes(secret), int(secret.size())) == 1);
    return secret;
}

// Key agreement followed by HKDF. seal passes the sender's pair and the receiver's public key,
// open the receiver's pair and the sender's public key; X25519 yields the same shared value for
// both, so the keys match if the secret does too.
QByteArray ShareCrypto::_deriveKey(const ShareKeyPair &own, const QByteArray &peerPublicKey, const QByteArray &secret)
{
    check(peerPublicKey.size() == ShareQr::keyLength);
    const std::shared_ptr<EVP_PKEY> peer = ownKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), size_t(peerPublicKey.size())));
    const PkeyCtx agree(EVP_PKEY_CTX_new(own.keyPair.get(), nullptr));
    check(agree != nullptr && EVP_PKEY_derive_init(agree.get()) == 1 && EVP_PKEY_derive_set_peer(agree.get(), peer.get()) == 1);
    QByteArray shared(kKeyBytes, '\0');
    size_t sharedLength = size_t(shared.size());
    // An all-zero result (a low-order peer key) fails here, as it should.
    check(EVP_PKEY_derive(agree.get(), bytes(shared), &sharedLength) == 1 && sharedLength == size_t(kKeyBytes));

    const Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    check(kdf != nullptr);
    const KdfCtx kdfCtx(EVP_KDF_CTX_new(kdf.get()));
    check(kdfCtx != nullptr);
    // OSSL_PARAM takes non-const pointers, hence the local copies; they must outlive the derive
    // call, since params stores only their addresses.
    char digest[] = "SHA256";
    QByteArray salt = secret;
    QByteArray info(kHkdfInfo);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), size_t(shared.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray key(kKeyBytes, '\0');
    const bool derived = EVP_KDF_derive(kdfCtx.get(), bytes(key), size_t(key.size()), params) == 1;
    // The result is kept in derived so that the shared value is wiped before check can throw.
    OPENSSL_cleanse(shared.data(), size_t(shared.size()));
    check(derived);
    return key;
}

QString ShareCrypto::seal(const ShareQr &qr, const SharedSubscription &subscription)
{
    const ShareKeyPair sender = generateKeys();
    QByteArray key = _deriveKey(sender, qr.receiverPublicKey, qr.secret);
    Json payload = Json::object();
    payload["v"] = 1;
    payload["secret"] = toStdString(b64uEncode(qr.secret));
    payload["url"] = toStdString(subscription.url);
    payload["name"] = toStdString(subscription.name);
    QByteArray nonce(kNonceBytes, '\0');
    check(RAND_bytes(bytes(nonce), kNonceBytes) == 1);
    // The relay code is authenticated but not carried in the text, so open must be given the same
    // string.
    const QByteArray sealed = aesGcmSeal(key, nonce, qr.code.toUtf8(), jsonCompactBytes(payload));
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    const QString text = b64uEncode(sender.publicKey + nonce + sealed);
    // The limit applies to the encoded text: 12000 characters hold 9000 bytes, of which 60 are
    // key, nonce and tag, leaving 8940 for the JSON.
    if (text.size() > maxSealedChars)
        throw ShareTooLargeException();
    return text;
}

SharedSubscription ShareCrypto::open(const QString &sealed, const QString &code, const QByteArray &secret, const ShareKeyPair &keys)
{
    try {
        const std::optional<QByteArray> raw = b64uDecode(sealed);
        if (!raw || raw->size() < minSealedBytes)
            throw ShareDecryptException();
        const QByteArray senderKey = raw->left(ShareQr::keyLength);
        const QByteArray nonce = raw->mid(ShareQr::keyLength, kNonceBytes);
        // For 100 decoded bytes the key is 0 to 31, the nonce 32 to 43, the ciphertext 44 to 83
        // (100 - 32 - 12 - 16 = 40) and the tag 84 to 99. The minimum size checked above keeps
        // this length at 1 or more.
        const QByteArray cipher = raw->mid(ShareQr::keyLength + kNonceBytes, raw->size() - ShareQr::keyLength - kNonceBytes - kTagBytes);
        const QByteArray tag = raw->right(kTagBytes);
        QByteArray key = _deriveKey(keys, senderKey, secret);
        const std::optional<QByteArray> plain = aesGcmOpen(key, nonce, code.toUtf8(), cipher, tag);
        OPENSSL_cleanse(key.data(), size_t(key.size()));
        if (!plain)
            throw ShareDecryptException();
        const std::optional<Json> payload = parseJsonBytes(*plain);
        if (!payload || !payload->is_object())
            throw ShareDecryptException();
        const auto version = payload->find("v");
        if (version == payload->end() || !version->is_number() || version->get<double>() != 1.0)
            throw ShareDecryptException();
        const auto sent = payload->find("secret");
        if (sent == payload->end() || !sent->is_string())
            throw ShareDecryptException();
        const std::optional<QByteArray> sentSecret = b64uDecode(fromStdString(sent->get<std::string>()));
        // CRYPTO_memcmp reads secret.size() bytes from both buffers, so the sizes must match
        // first; its running time does not depend on where they differ.
        if (!sentSecret || sentSecret->size() != secret.size()
            || CRYPTO_memcmp(sentSecret->constData(), secret.constData(), size_t(secret.size())) != 0)
            throw ShareDecryptException();
        const auto url = payload->find("url");
        if (url == payload->end() || !url->is_string())
            throw ShareDecryptException();
        const auto name = payload->find("name");
        // The name is optional: missing or not a string, it becomes a null QString instead of a
        // failure.
        const QString nameText = name != payload->end() && name->is_string() ? fromStdString(name->get<std::string>()) : QString();
        std::optional<SharedSubscription> shared = SharedSubscription::tryCreate(fromStdString(url->get<std::string>()), nameText);
        if (!shared)
            throw ShareDecryptException();
        return std::move(*shared);
    } catch (const ShareDecryptException &) {
        throw;
    } catch (...) {
        // ShareCryptoError from a refused sender key, or anything a JSON or string call throws,
        // ends here as the one type callers handle.
        throw ShareDecryptException();
    }
}

// Parameters are taken by value so the coroutine frame owns them; an exception from seal reaches
// the caller at its co_await.
QCoro::Task<QString> ShareCrypto::encrypt(ShareQr qr, SharedSubscription subscription)
{
    co_return seal(qr, subscription);
}

QCoro::Task<SharedSubscription> ShareCrypto::decrypt(QString sealed, QString code, QByteArray secret, ShareKeyPair keys)
{
    co_return open(sealed, code, secret, keys);
}

} // namespace mirvo
