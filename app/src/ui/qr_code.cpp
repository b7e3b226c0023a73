#include "ui/qr_code.h"

#include <QPainter>
#include <QSizeF>

#include <qrencode.h>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <memory>

namespace mirvo {

QrMatrix encodeQrMatrix(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0: the smallest that fits; case kept, or links would come out upper-cased.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    QrMatrix matrix;
    matrix.side = code->width;
    matrix.dark.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

void paintQrMatrix(QPainter &painter, const QSizeF &size, const QrMatrix &matrix, int quietZone)
{
    if (matrix.isEmpty())
        return;
    const int modules = matrix.side + 2 * std::max(quietZone, 0);
    const double module = std::min(size.width(), size.height()) / modules;
    const double left = (size.width() - module * matrix.side) / 2;
    const double top = (size.height() - module * matrix.side) / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < matrix.side; ++y)
        for (int x = 0; x < matrix.side; ++x)
            if (matrix.at(x, y))
                painter.drawRect(QRectF(left + x * module, top + y * module, module + 0.5, module + 0.5));
    painter.restore();
}

std::optional<QString> decodeQrImage(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdString(result.text());
}

std::optional<QString> decodeQrImageFile(const QString &path)
{
    return decodeQrImage(QImage(path));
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
