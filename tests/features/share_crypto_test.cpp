// The share link, the base64url codec and the sealed payload: what the two devices must agree on
// byte for byte, and every way a sealed text must refuse to open.
#include "features/sharing/share_crypto.h"
#include "features/sharing/share_qr.h"

#include "core/json.h"

#include "support/run_task.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::runTask;

// Exercises what passes between two devices when a subscription is shared: the link is written and
// parsed back, its base64url fields are decoded, and a subscription is sealed for a receiver's key
// and opened again. Alice stands for the sender and Bob for the receiver, both with one fixed code
// and one 16-byte secret. Payloads that a normal sender would not produce are sealed by hand with
// OpenSSL and given straight to the opening step. The tables of bad input carry a reason that is
// printed when a row fails.
const QString kCode = QStringLiteral("AbCdEfGhIjKlMnOpQrSt_-");

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// RFC 7748, section 6.1: Alice's and Bob's keys.
const ShareKeyPair &alice()
{
    // The public half is derived from these bytes. Being static, the pair outlives any test that
    // keeps a reference or pointer to it.
    static const ShareKeyPair keys = ShareKeyPair::fromPrivateBytes(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    return keys;
}
const ShareKeyPair &bob()
{
    static const ShareKeyPair keys = ShareKeyPair::fromPrivateBytes(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    return keys;
}

QByteArray secret(char last = 0x10)
{
    // Fifteen fixed bytes plus the last one make the 16 a secret must have, so 0x11 gives a secret
    // that differs in its final byte alone.
    QByteArray bytes = QByteArray::fromHex("000102030405060708090a0b0c0d0e");
    bytes.append(last);
    return bytes;
}

ShareQr qrFor(const ShareKeyPair &receiver)
{
    return ShareQr {.code = kCode, .receiverPublicKey = receiver.publicKey, .secret = secret()};
}

// A sealed text of any payload, made as a sender would (Alice seals for Bob), for the checks
// that only a hand-made payload reaches.
QString sealPayload(const QByteArray &payload, const QString &code = kCode)
{
    const QByteArray key = ShareCrypto::_deriveKey(alice(), bob().publicKey, secret());
    // Twelve bytes is OpenSSL's default nonce length for GCM, so none is set on the context. Real
    // sealing needs a new nonce each time, because GCM breaks when one repeats under the same key.
    const QByteArray nonce(12, '\x07');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const QByteArray aad = code.toUtf8();
    QByteArray out(payload.size() + 16, '\0');
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
        reinterpret_cast<const unsigned char *>(nonce.constData()));
    // A null output pointer feeds associated data: the code is authenticated but not encrypted,
    // and must go in before the payload.
    EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(aad.constData()), int(aad.size()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
        reinterpret_cast<const unsigned char *>(payload.constData()), int(payload.size()));
    // GCM has no padding, so this writes no bytes, but it must run before the tag can be read.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + length, &length);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + payload.size());
    EVP_CIPHER_CTX_free(ctx);
    // The layout is 32 bytes of sender public key, 12 of nonce, the ciphertext and 16 of tag, so
    // 60 bytes surround the payload.
    return b64uEncode(alice().publicKey + nonce + out);
}

TEST(ShareQrLink, WritesTheLinkAndParsesItStrictly)
{
    const ShareQr qr = qrFor(bob());
    const QString uri = qr.toUri();
    // 20 characters lead up to the code, 32 key bytes take 43 and 16 secret bytes take 22, both
    // unpadded: 20 + 22 + 3 + 43 + 3 + 22 = 113.
    EXPECT_EQ(uri.size(), 113);
    EXPECT_TRUE(uri.startsWith(QStringLiteral("mirvo://share?v=1&c=") + kCode + QStringLiteral("&k=")));
    const std::optional<ShareQr> back = ShareQr::tryParse(QStringLiteral("  ") + uri + QStringLiteral("\n"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, kCode);
    EXPECT_EQ(back->receiverPublicKey, bob().publicKey);
    EXPECT_EQ(back->secret, secret());

    const QString k = b64uEncode(bob().publicKey);
    const QString s = b64uEncode(secret());
    // Key and secret in the standard alphabet with "=" padding read alike.
    const QByteArray odd = QByteArray::fromHex("fbfffbfffbfffbfffbfffbfffbfffbff");
    const QString standardK = QString(k).replace(u'_', u'/').replace(u'-', u'+') + u'=';
    const QString standardS = b64uEncode(odd).replace(u'_', u'/').replace(u'-', u'+') + QStringLiteral("==");
    // Guards the sample itself: without a "+" the case would not show that a plus in the query
    // survives instead of turning into a space.
    ASSERT_TRUE(standardS.contains(u'/') && standardS.contains(u'+'));
    auto link = [&](const QString &v, const QString &c, const QString &key, const QString &sec) {
        return QStringLiteral("mirvo://share?v=") + v + QStringLiteral("&c=") + c + QStringLiteral("&k=") + key
            + QStringLiteral("&s=") + sec;
    };
    const std::optional<ShareQr> capitals = ShareQr::tryParse(link(u"1"_s, kCode, standardK, standardS).replace(u"mirvo://share"_s, u"MIRVO://SHARE"_s));
    ASSERT_TRUE(capitals);
    EXPECT_EQ(capitals->receiverPublicKey, bob().publicKey);
    EXPECT_EQ(capitals->secret, odd);

    // Apart from the plain text, each row spoils one thing in a valid link. The code must be 22
    // characters and, unlike key and secret, may not use "+"; key and secret must decode to
    // exactly 32 and 16 bytes.
    const struct {
        QString text;
        const char *why;
    } refused[] = {
        {link(u"2"_s, kCode, k, s), "version 2"},
        {link(u"1"_s, kCode.left(21), k, s), "a code of 21 characters"},
        {link(u"1"_s, kCode + u'A', k, s), "a code of 23 characters"},
        {link(u"1"_s, kCode.left(21) + u'+', k, s), "a code with +"},
        {link(u"1"_s, kCode, b64uEncode(bob().publicKey.left(31)), s), "a key of 31 bytes"},
        {link(u"1"_s, kCode, k, b64uEncode(secret() + 'x')), "a secret of 17 bytes"},
        {QStringLiteral("mirvo://share?v=1&c=") + kCode + QStringLiteral("&s=") + s, "no key"},
        {QStringLiteral("mirvo://share?v=1&c=") + kCode + QStringLiteral("&k=") + k, "no secret"},
        {link(u"1"_s, kCode, k, s).replace(u"mirvo://share"_s, u"mirvo://shared"_s), "another host"},
        {link(u"1"_s, kCode, k, s).replace(u"mirvo://"_s, u"https://"_s), "another scheme"},
        {QStringLiteral("not a link at all"), "plain text"},
    };
    for (const auto &[text, why] : refused)
        EXPECT_EQ(ShareQr::tryParse(text), std::nullopt) << why;
}

// Recognition needs the scheme and host in either case, after optional blanks, followed by the
// end, "?", "/" or "#". Version 9 passes here, so a recognised text may still be refused by
// tryParse.
TEST(ShareQrLink, RecognisesShareLinksLoosely)
{
    const struct {
        const char *text;
        bool share;
    } cases[] = {
        {"mirvo://share", true},
        {"  MIRVO://Share?v=9", true},
        {"mirvo://share/x", true},
        {"mirvo://share#a", true},
        {"mirvo://shared?x", false},
        {"mirvo://share-x", false},
        {"x mirvo://share", false},
        {"https://sub.example.com/s/1", false},
    };
    for (const auto &[text, share] : cases)
        EXPECT_EQ(isShareQrText(QString::fromUtf8(text)), share) << text;
}

TEST(ShareBase64Url, DecodesEitherAlphabetAndRefusesMalformedText)
{
    EXPECT_EQ(b64uDecode(u"QQ"_s), QByteArray("A"));
    EXPECT_EQ(b64uDecode(u" QQ== "_s), QByteArray("A"));
    EXPECT_EQ(b64uDecode(u"-_8"_s), QByteArray::fromHex("fbff"));
    EXPECT_EQ(b64uDecode(u"+/8"_s), QByteArray::fromHex("fbff"));
    // Empty text gives nullopt, not an empty array. A lone character is refused because its six
    // bits cannot fill a byte.
    EXPECT_EQ(b64uDecode(QString()), std::nullopt);
    EXPECT_EQ(b64uDecode(u"Q"_s), std::nullopt);
    EXPECT_EQ(b64uDecode(u"QQ*Q"_s), std::nullopt);
    EXPECT_EQ(b64uEncode(QByteArray::fromHex("fbff")), u"-_8"_s);
}

TEST(ShareSealing, KeysAgreeWithTheStandardVectors)
{
    EXPECT_EQ(alice().publicKey, hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(bob().publicKey, hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    // Both sides derive one content key.
    EXPECT_EQ(ShareCrypto::_deriveKey(alice(), bob().publicKey, secret()), ShareCrypto::_deriveKey(bob(), alice().publicKey, secret()));
    // The secret enters the derivation, so the key pairs alone do not give the content key.
    EXPECT_NE(ShareCrypto::_deriveKey(alice(), bob().publicKey, secret()), ShareCrypto::_deriveKey(alice(), bob().publicKey, secret(0x11)));
    EXPECT_THROW(ShareKeyPair::fromPrivateBytes(QByteArray(31, 'x')), ShareCryptoError);
    const ShareKeyPair fresh = runTask(ShareCrypto::newReceiverKeys());
    EXPECT_EQ(fresh.publicKey.size(), 32);
    EXPECT_EQ(ShareCrypto::randomSecret().size(), 16);
    EXPECT_NE(ShareCrypto::randomSecret(), ShareCrypto::randomSecret());
}

TEST(ShareSealing, OpensWhatWasSealedForItWithACleanName)
{
    // The right-to-left override becomes a space, the zero-width space and the two blanks after it
    // shrink to one, and the line break at the end goes.
    const SharedSubscription sent {.url = QStringLiteral("https://sub.example.com/s/1?t=x"),
        .name = QStringLiteral("My\u202Esub\u200B  home\n")};
    const QString sealed = runTask(ShareCrypto::encrypt(qrFor(bob()), sent));
    EXPECT_FALSE(sealed.contains(u"sub.example.com"));
    const SharedSubscription opened = runTask(ShareCrypto::decrypt(sealed, kCode, secret(), bob()));
    EXPECT_EQ(opened.url, sent.url);
    EXPECT_EQ(opened.name, QStringLiteral("My sub home"));
    EXPECT_NE(runTask(ShareCrypto::encrypt(qrFor(bob()), sent)), sealed) << "a new sender key and nonce every time";

    // Every failure is the one exception.
    QByteArray raw = *b64uDecode(sealed);
    // The payload holds a url of 31 characters, so the middle byte lies past the 44 bytes of key
    // and nonce and before the tag: a changed bit of ciphertext must fail authentication.
    raw[raw.size() / 2] = char(raw[raw.size() / 2] ^ 1);
    const ShareKeyPair stranger = ShareKeyPair::fromPrivateBytes(QByteArray(32, '\x42'));
    // The 60-byte row has room for key, nonce and tag but no ciphertext.
    const struct {
        QString text;
        QString code;
        QByteArray secret;
        const ShareKeyPair *keys;
        const char *why;
    } refused[] = {
        {b64uEncode(raw), kCode, secret(), &bob(), "one flipped byte"},
        {sealed, QStringLiteral("ZZCdEfGhIjKlMnOpQrSt_-"), secret(), &bob(), "another code"},
        {sealed, kCode, secret(0x11), &bob(), "another secret"},
        {sealed, kCode, secret(), &stranger, "another key pair"},
        {b64uEncode(QByteArray(60, '\x01')), kCode, secret(), &bob(), "60 bytes"},
        {QStringLiteral("***"), kCode, secret(), &bob(), "not base64"},
    };
    for (const auto &[text, code, sec, keys, why] : refused)
        EXPECT_THROW(runTask(ShareCrypto::decrypt(text, code, sec, *keys)), ShareDecryptException) << why;
}

// These texts are sealed with the right key and code, so a refusal must come from the checks on
// the JSON inside.
TEST(ShareSealing, ChecksThePayloadInside)
{
    const QString s = b64uEncode(secret());
    auto payload = [&](const std::string &json) { return QByteArray::fromStdString(json); };
    const std::string goodUrl = R"("url":"https://Sub.Example.com/s")";
    // A missing name is allowed and comes back empty. The url keeps its capitals, while host()
    // lowers them.
    const SharedSubscription nameless =
        ShareCrypto::open(sealPayload(payload(R"({"v":1,"secret":")" + s.toStdString() + R"(",)" + goodUrl + "}")), kCode, secret(), bob());
    EXPECT_EQ(nameless.url, QStringLiteral("https://Sub.Example.com/s"));
    EXPECT_EQ(nameless.name, QString());
    EXPECT_EQ(nameless.host(), QStringLiteral("sub.example.com"));

    // The payload repeats the secret, and all 16 bytes must match. The sealing key still uses the
    // right secret, so a comparison that stopped after 15 bytes would accept this one.
    const QString wrongLast = b64uEncode(secret(0x11));
    const QString shortSecret = b64uEncode(secret().left(15));
    const struct {
        std::string json;
        const char *why;
    } refused[] = {
        {R"({"v":1,)" + goodUrl + "}", "no secret"},
        {R"({"v":1,"secret":")" + shortSecret.toStdString() + R"(",)" + goodUrl + "}", "a secret of another length"},
        {R"({"v":1,"secret":")" + wrongLast.toStdString() + R"(",)" + goodUrl + "}", "a secret differing in its last byte"},
        {R"({"v":1,"secret":7,)" + goodUrl + "}", "a secret that is no text"},
        {R"({"v":2,"secret":")" + s.toStdString() + R"(",)" + goodUrl + "}", "version 2"},
        {R"({"v":1,"secret":")" + s.toStdString() + R"(","url":5})", "a url that is a number"},
        {R"({"v":1,"secret":")" + s.toStdString() + R"(","url":"https://a@b.example.com/"})", "an unsafe link"},
        {R"([1,2])", "not an object"},
        {"\xff\xfe", "not UTF-8"},
    };
    for (const auto &[json, why] : refused)
        EXPECT_THROW(ShareCrypto::open(sealPayload(payload(json)), kCode, secret(), bob()), ShareDecryptException) << why;
}

TEST(ShareSealing, RefusesASealedTextOverTheLimit)
{
    // The limit applies to the sealed text: 9024 url characters plus 60 bytes take at least 12112
    // in base64url, while 8024 come to about 10800 with the JSON around them.
    const SharedSubscription huge {.url = QStringLiteral("https://sub.example.com/") + QString(9000, u'a'), .name = {}};
    EXPECT_THROW(runTask(ShareCrypto::encrypt(qrFor(bob()), huge)), ShareTooLargeException);
    const SharedSubscription fits {.url = QStringLiteral("https://sub.example.com/") + QString(8000, u'a'), .name = {}};
    EXPECT_LE(runTask(ShareCrypto::encrypt(qrFor(bob()), fits)).size(), ShareCrypto::maxSealedChars);
}

} // namespace
} // namespace mirvo
