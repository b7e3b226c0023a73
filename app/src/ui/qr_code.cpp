/*
 * Converts between text and QR codes: libqrencode builds the module matrix that is painted, and
 * ZXing reads codes out of pictures. Decoding narrows step by step, from file to bytes to image,
 * and every failure on the way ends as an empty optional. The QML item keeps the matrix of its
 * current text, so a repaint or a new quiet zone does not encode again.
 */
#include "ui/qr_code.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSizeF>

#include <qrencode.h>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace mirvo {

QrMatrix encodeQrMatrix(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0: the smallest that fits; case kept, or links would come out upper-cased.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    // The encoder returns null when it fails, for instance on text too long for the largest code;
    // the caller then gets an empty matrix.
    if (!code || code->width <= 0)
        return {};
    QrMatrix matrix;
    matrix.side = code->width;
    matrix.dark.resize(qsizetype(code->width) * code->width);
    // Only the lowest bit of each byte tells dark from light; the others are the encoder's own
    // flags.
    for (qsizetype i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

void paintQrMatrix(QPainter &painter, const QSizeF &size, const QrMatrix &matrix, int quietZone)
{
    if (matrix.isEmpty())
        return;
    // The quiet zone counts on both sides: 21 modules with a zone of 4 make 29, so a 290 × 290
    // area gives modules of 10 and a left edge at (290 − 210) / 2 = 40. In an oblong area the
    // shorter side sets the module and the code is centred.
    const int modules = matrix.side + 2 * std::max(quietZone, 0);
    const double module = std::min(size.width(), size.height()) / modules;
    const double left = (size.width() - module * matrix.side) / 2;
    const double top = (size.height() - module * matrix.side) / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Each square is drawn half a unit too large, so that neighbours overlap and fractional module
    // sizes leave no light seams.
    for (int y = 0; y < matrix.side; ++y)
        for (int x = 0; x < matrix.side; ++x)
            if (matrix.at(x, y))
                painter.drawRect(QRectF(left + x * module, top + y * module, module + 0.5, module + 0.5));
    painter.restore();
}

std::optional<QString> decodeQrImage(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    // Luminance as (R + 2G + B) / 4, which treats red and blue alike, then one threshold from the
    // histogram of the whole picture: a screenshot or a photo of a screen is evenly lit.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // One byte per pixel with rows packed to exactly the width, the layout the view below assumes
    // when given no stride.
    std::vector<uint8_t> luminance(size_t(rgba.width()) * size_t(rgba.height()));
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        uint8_t *out = luminance.data() + size_t(y) * size_t(rgba.width());
        // The weights add up to 4, so white gives 1020 / 4 = 255 and the result always fits a
        // byte.
        for (int x = 0; x < rgba.width(); ++x)
            out[x] = uint8_t((row[4 * x] + 2 * row[4 * x + 1] + row[4 * x + 2]) / 4);
    }
    const ZXing::ImageView view(luminance.data(), rgba.width(), rgba.height(), ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setBinarizer(ZXing::Binarizer::GlobalHistogram);
    try {
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (!result.isValid())
            return std::nullopt;
        return QString::fromStdString(result.text());
    } catch (...) {
        // An exception from the decoder counts as no code found and does not reach the caller.
        return std::nullopt;
    }
}

std::optional<QString> decodeQrFromImageFileBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    // The data has to be set first, since QBuffer ignores setData() once it is open.
    buffer.open(QIODevice::ReadOnly);
    // The format comes from the content, whatever the file is called; the reader's allocation
    // limit stays, so a picture that claims enormous dimensions is refused, not allocated.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    // A failed read yields a null image, which decodeQrImage() turns into an empty result.
    return decodeQrImage(image);
}

std::optional<QString> decodeQrImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeQrFromImageFileBytes(file.readAll());
}

QrMatrix41::QrMatrix41(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

void QrMatrix41::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Encoded before the signal, so the matrix already matches the text when handlers run.
    m_matrix = encodeQrMatrix(text);
    emit textChanged();
    update();
}

void QrMatrix41::setQuietZone(int modules)
{
    if (modules == m_quietZone)
        return;
    m_quietZone = modules;
    emit quietZoneChanged();
    update();
}

void QrMatrix41::paint(QPainter *painter)
{
    paintQrMatrix(*painter, size(), m_matrix, m_quietZone);
}

} // namespace mirvo
