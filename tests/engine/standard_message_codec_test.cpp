/*
 * Checks StandardMessageCodec by encoding QVariants and decoding the bytes again. Values of the
 * standard set must come back with the same type and content, while other integer, list and map
 * flavours come back in one normal form. Values outside the set and malformed bytes must end in a
 * MessageCodecError, including input that claims more data than it has or nests too deeply.
 */
#include "engine/standard_message_codec.h"

#include <QDateTime>
#include <QPoint>
#include <QUrl>
#include <QVariantHash>

#include <gtest/gtest.h>

#include <limits>

using namespace mirvo;

namespace {

QVariant roundTrip(const QVariant &value)
{
    return StandardMessageCodec::decode(StandardMessageCodec::encode(value));
}

} // namespace

TEST(StandardMessageCodec, RoundTripsTheStandardSet)
{
    // Mixes nulls, nested containers, a zero byte inside data, non-ASCII text and an empty key,
    // none of which may cut short or drop an entry.
    const QVariantMap nested {
        {QStringLiteral("list"),
            QVariantList {qint64(1), QStringLiteral("two"), QVariant(), 3.5, QVariantList {QByteArray("\x00\xff", 2)}}},
        {QStringLiteral("map"), QVariantMap {{QStringLiteral("inner"), QVariantMap {{QStringLiteral("k"), false}}}}},
        {QStringLiteral("ключ 😀"), QStringLiteral("значение 😀")},
        {QString(), QVariantMap {}},
    };
    const QVariant values[] = {
        QVariant(),
        true,
        false,
        qint64(0),
        std::numeric_limits<qint64>::min(),
        std::numeric_limits<qint64>::max(),
        -0.0,
        1e300,
        std::numeric_limits<double>::infinity(),
        QString(),
        QString::fromUtf8("with\0nul", 8),
        QByteArray(),
        QByteArray("\x00\x01\x02", 3),
        QVariantList {},
        nested,
    };
    for (const QVariant &value : values) {
        const QVariant decoded = roundTrip(value);
        // The types are compared separately because QVariant equality converts between numbers: an
        // int 0 would equal a qint64 0.
        EXPECT_EQ(decoded.metaType(), value.metaType()) << value.typeName();
        EXPECT_EQ(decoded, value) << value.typeName();
    }
    // NaN is unequal to itself, so it cannot go through the equality check in the table above.
    const double nan = roundTrip(std::numeric_limits<double>::quiet_NaN()).toDouble();
    EXPECT_TRUE(std::isnan(nan));
}

// Whatever flavour the sender used, the receiver sees one shape per kind of value.
TEST(StandardMessageCodec, NormalisesIntegersListsAndMaps)
{
    struct Case {
        QVariant sent;
        QVariant received;
    };
    // The value 4000000000 is above the signed 32-bit maximum of 2147483647; squeezed through an
    // int it would arrive as -294967296.
    const Case cases[] = {
        {int(-5), qint64(-5)},
        {uint(4000000000u), qint64(4000000000)},
        {short(7), qint64(7)},
        {qulonglong(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max()},
        {float(0.5f), 0.5},
        {QVariant::fromValue(nullptr), QVariant()},
        {QStringList {QStringLiteral("a"), QStringLiteral("b")},
            QVariantList {QStringLiteral("a"), QStringLiteral("b")}},
        {QVariantHash {{QStringLiteral("n"), int(1)}}, QVariantMap {{QStringLiteral("n"), qint64(1)}}},
        {QVariantList {int(1), QVariantMap {{QStringLiteral("x"), uint(2)}}},
            QVariantList {qint64(1), QVariantMap {{QStringLiteral("x"), qint64(2)}}}},
    };
    for (const Case &c : cases) {
        const QVariant decoded = roundTrip(c.sent);
        EXPECT_EQ(decoded.metaType(), c.received.metaType()) << c.sent.typeName();
        EXPECT_EQ(decoded, c.received) << c.sent.typeName();
    }
}

TEST(StandardMessageCodec, RejectsValuesOutsideTheSet)
{
    struct Case {
        QVariant value;
        const char *mentions;
    };
    // The unsigned case is one above the largest qint64, the first value that no longer fits; the
    // largest itself is accepted in the normalising test.
    const Case cases[] = {
        {QPoint(1, 2), "QPoint"},
        {QUrl(QStringLiteral("https://example.invalid")), "QUrl"},
        {QDateTime::currentDateTimeUtc(), "QDateTime"},
        {qulonglong(std::numeric_limits<qint64>::max()) + 1, "int64"},
        // Deep inside a container too, not only at the top.
        {QVariantMap {{QStringLiteral("a"), QVariantList {QPoint()}}}, "QPoint"},
    };
    for (const Case &c : cases) {
        try {
            StandardMessageCodec::encode(c.value);
            // Reached only when encode did not throw. The failure is recorded and the loop goes on
            // to the remaining cases.
            ADD_FAILURE() << "accepted " << c.value.typeName();
        } catch (const MessageCodecError &e) {
            // The message has to name the offending type or limit, so that a sender can find the
            // value, even one buried in a container.
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST(StandardMessageCodec, RejectsMalformedBytes)
{
    // A known good message is the base for the truncated and trailing cases, which differ from it
    // by a single byte.
    const QByteArray good = StandardMessageCodec::encode(QVariantMap {{QStringLiteral("k"), QStringLiteral("v")}});
    const QByteArray cases[] = {
        QByteArray(), // nothing at all
        good.left(good.size() - 1), // truncated
        good + '\0', // trailing bytes
        QByteArray(1, char(0x7f)), // unknown tag
        QByteArray("\x05\xff\xff\xff\x7f"
                   "abc",
            8), // string length far beyond the data
        QByteArray("\x07\xff\xff\xff\xff", 5), // list claiming more items than there are
    };
    for (const QByteArray &bytes : cases)
        EXPECT_THROW(StandardMessageCodec::decode(bytes), MessageCodecError) << bytes.toHex().constData();

    // Lists nested far beyond any real message are refused, not followed down the stack.
    const QByteArray oneLevel("\x07\x01\x00\x00\x00", 5);
    // With 400000 levels, a decoder that recursed without a limit would exhaust the stack instead
    // of throwing.
    EXPECT_THROW(StandardMessageCodec::decode(oneLevel.repeated(400000) + QByteArray(1, '\0')), MessageCodecError);
    QVariant deepest;
    // Wraps a null in 512 lists. This depth must still pass both ways, so a depth limit may not be
    // set below it.
    for (int i = 0; i < 512; ++i)
        deepest = QVariantList {deepest};
    EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(deepest)), deepest);
}
