#pragma once

// Sealing a subscription for the receiving device: X25519 between a one-time sender key and the
// receiver's key from its QR, HKDF-SHA256 salted with the QR's secret, AES-256-GCM with the
// relay code as associated data, so a sealed text opens only for that receiver and that code.
// The relay sees nothing but the sealed text.

#include "features/sharing/share_qr.h"
#include "features/sharing/shared_subscription.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace mirvo {

class ShareTooLargeException : public std::exception {
public:
    const char *what() const noexcept override { return "ShareTooLargeException"; }
};

// Every failure to open a sealed text, whatever its cause.
class ShareDecryptException : public std::exception {
public:
    const char *what() const noexcept override { return "ShareDecryptException"; }
};

// A cryptographic operation itself failed (the library refused a key or ran out of memory).
class ShareCryptoError : public std::exception {
public:
    const char *what() const noexcept override { return "ShareCryptoError"; }
};

// The receiver's X25519 key pair for one receive run; never stored, never sent but its public
// half.
struct ShareKeyPair {
    std::shared_ptr<EVP_PKEY> keyPair;
    QByteArray publicKey; // 32 bytes

    // The key pair of a 32-byte private key (tests use known keys); throws ShareCryptoError for
    // another length.
    static ShareKeyPair fromPrivateBytes(const QByteArray &privateKey);
};

class ShareCrypto {
public:
    // A sealed text is at most this long.
    static constexpr int maxSealedChars = 12000;
    // Sender key, nonce and tag, and at least one byte of payload.
    static constexpr int minSealedBytes = 61;

    static QCoro::Task<ShareKeyPair> newReceiverKeys();
    static QByteArray randomSecret();
    // The sealed text for the receiver of `qr`; ShareTooLargeException above maxSealedChars.
    static QCoro::Task<QString> encrypt(ShareQr qr, SharedSubscription subscription);
    // Opens a sealed text with the receiver's own code, secret and keys; ShareDecryptException for
    // every failure, including an unsafe link inside.
    static QCoro::Task<SharedSubscription> decrypt(QString sealed, QString code, QByteArray secret, ShareKeyPair keys);

    // The synchronous work of the two above (they are cheap: a key agreement and one AES pass).
    static QString seal(const ShareQr &qr, const SharedSubscription &subscription);
    static SharedSubscription open(const QString &sealed, const QString &code, const QByteArray &secret, const ShareKeyPair &keys);

    // The 32-byte content key of one side's keys, the other side's public key and the secret.
    static QByteArray _deriveKey(const ShareKeyPair &own, const QByteArray &peerPublicKey, const QByteArray &secret);
};

} // namespace mirvo
