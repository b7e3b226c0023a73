#pragma once

// The share link a receiving device shows as a QR code ("mirvo://share?v=1&c=…&k=…&s=…"): the
// relay's code for this transfer, the receiver's X25519 public key and a random secret. Also the
// base64url codec the link and the sealed text use.

#include <QByteArray>
#include <QString>

#include <optional>

namespace mirvo {

struct ShareQr {
    QString code; // 22 characters of the base64url alphabet
    QByteArray receiverPublicKey; // 32 bytes
    QByteArray secret; // 16 bytes

    static constexpr int codeLength = 22;
    static constexpr int keyLength = 32;
    static constexpr int secretLength = 16;

    // Strict: version 1, a well-formed code, a key and a secret of the right lengths; scheme and
    // host in any case, surrounding blanks ignored. Never throws.
    static std::optional<ShareQr> tryParse(const QString &text);
    // The 113-character link, parameters in the order v, c, k, s.
    QString toUri() const;

    bool operator==(const ShareQr &) const = default;
};

// The text starts like a share link (whatever follows): what ordinary imports refuse.
bool isShareQrText(const QString &text);

// Base64 of the URL-safe alphabet, without "=".
QString b64uEncode(const QByteArray &bytes);
// Either alphabet, "=" optional, surrounding blanks ignored; none for an empty or malformed text.
std::optional<QByteArray> b64uDecode(const QString &text);

} // namespace mirvo
