// QR codes drawn by the kit's painter read back as the text they encode (case kept), and a text
// too long for any version gives no code.
#include "ui/qr_code.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

QImage draw(const QrMatrix &matrix, int side, int quietZone)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintQrMatrix(painter, QSizeF(side, side), matrix, quietZone);
    return image;
}

TEST(QrCode, WhatIsPaintedReadsBack)
{
    const QString link = QStringLiteral("https://Sub.Example.org/api/sub/3f9c2a7B?Token=AbC");
    const QrMatrix matrix = encodeQrMatrix(link);
    ASSERT_FALSE(matrix.isEmpty());
    EXPECT_EQ(matrix.dark.size(), matrix.side * matrix.side);
    EXPECT_EQ(decodeQrImage(draw(matrix, 300, 4)), link);

    // Without a quiet zone the code fills the square edge to edge; it still reads on a margin.
    QImage framed(340, 340, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter(&framed).drawImage(20, 20, draw(matrix, 300, 0));
    EXPECT_EQ(decodeQrImage(framed), link);

    EXPECT_EQ(decodeQrImage(draw(QrMatrix {}, 100, 0)), std::nullopt) << "an empty matrix paints nothing";
    EXPECT_EQ(decodeQrImage(QImage()), std::nullopt);
    EXPECT_EQ(decodeQrImageFile(QStringLiteral("/nonexistent/picture.png")), std::nullopt);
}

TEST(QrCode, TooMuchTextGivesNoCode)
{
    EXPECT_TRUE(encodeQrMatrix(QString(3000, u'x')).isEmpty());
    EXPECT_TRUE(encodeQrMatrix(QString()).isEmpty());
}

} // namespace
} // namespace mirvo
