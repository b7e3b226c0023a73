#pragma once

// QR codes: encoding a text into its module matrix (error correction M, case kept), painting a
// matrix, reading the code in a picture, and `QrMatrix41`, the painted code of the kit's QR view.

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QPainter;
class QSizeF;

namespace mirvo {

struct QrMatrix {
    int side = 0; // modules per row; 0: no code
    QVector<bool> dark; // row by row
    bool isEmpty() const { return side == 0; }
    bool at(int x, int y) const { return dark[y * side + x]; }
};

// The code of `text` at level M; empty when it does not fit any version (or the text is empty).
QrMatrix encodeQrMatrix(const QString &text);

// Centred on `size` with `quietZone` modules of margin on each side; every dark module a black
// square half a pixel wider, so neighbours leave no seams. An empty matrix paints nothing.
void paintQrMatrix(QPainter &painter, const QSizeF &size, const QrMatrix &matrix, int quietZone);

// The text of the first QR code in the picture; none when there is none (or no picture).
std::optional<QString> decodeQrImage(const QImage &image);
// The same for the bytes of an image file of any format Qt reads (recognised by content).
std::optional<QString> decodeQrFromImageFileBytes(const QByteArray &bytes);
std::optional<QString> decodeQrImageFile(const QString &path);

class QrMatrix41 : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The text to encode (an Item's "data" is its children, so the name differs).
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int quietZone READ quietZone WRITE setQuietZone NOTIFY quietZoneChanged)
    // The text could not be encoded (too long, or empty): the view shows an empty square.
    Q_PROPERTY(bool empty READ empty NOTIFY textChanged)

public:
    explicit QrMatrix41(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int quietZone() const { return m_quietZone; }
    void setQuietZone(int modules);
    bool empty() const { return m_matrix.isEmpty(); }

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void quietZoneChanged();

private:
    QString m_text;
    int m_quietZone = 0;
    QrMatrix m_matrix;
};

} // namespace mirvo
