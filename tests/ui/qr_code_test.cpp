// QR codes drawn by the kit's painter read back as the text they encode (case kept), from
// pictures and from picture files of any format, and a text too long for any version gives no
// code.
#include "ui/qr_code.h"

#include "features/v41/shell/ui41_host.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <utility>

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

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(QrCode, PictureFilesAreReadByTheirContent)
{
    const QImage code = draw(encodeQrMatrix(QStringLiteral(" https://sub.example.com/s/1 ")), 240, 4);
    // Red and blue swapped, and a colour code on a tinted ground: the luminance treats them alike.
    QImage tinted(240, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x)
            tinted.setPixel(x, y, qGray(code.pixel(x, y)) < 128 ? qRgb(20, 40, 90) : qRgb(250, 240, 200));
    for (const auto &[image, format] : {std::pair {code, "PNG"}, std::pair {code, "JPG"}, std::pair {tinted, "BMP"},
             std::pair {tinted.rgbSwapped(), "PNG"}})
        EXPECT_EQ(decodeQrFromImageFileBytes(encoded(image, format)), QStringLiteral(" https://sub.example.com/s/1 ")) << format;

    // A file named .jpg that holds a PNG still reads; the page trims what it read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encoded(code, "PNG"));
    file.close();
    EXPECT_EQ(Ui41Host::instance().decodeQrFile(QUrl::fromLocalFile(path).toString()), QStringLiteral("https://sub.example.com/s/1"));

    QImage white(200, 200, QImage::Format_RGB32);
    white.fill(Qt::white);
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::black);
    for (const QByteArray &bytes : {encoded(white, "PNG"), encoded(white, "JPG"), encoded(dot, "PNG"), QByteArray("not a picture"), QByteArray()})
        EXPECT_EQ(decodeQrFromImageFileBytes(bytes), std::nullopt);
    EXPECT_EQ(decodeQrFromImageFileBytes(encoded(draw(encodeQrMatrix(QStringLiteral("   ")), 200, 4), "PNG")).value_or(QString()).trimmed(),
        QString()) << "blanks only count as nothing found";
}

TEST(QrCode, TooMuchTextGivesNoCode)
{
    EXPECT_TRUE(encodeQrMatrix(QString(3000, u'x')).isEmpty());
    EXPECT_TRUE(encodeQrMatrix(QString()).isEmpty());
}

} // namespace
} // namespace mirvo
