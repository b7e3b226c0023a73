#pragma once

// QR codes: encoding a text into its module matrix (error correction M, case kept), painting a
// matrix, reading the code in a picture, and `QrMatrix41`, the painted code of the kit's QR view.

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
std::optional<QString> decodeQrImageFile(const QString &path);

class QrMatrix41 : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString data READ data WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(int quietZone READ quietZone WRITE setQuietZone NOTIFY quietZoneChanged)
    // The text could not be encoded (too long, or empty): the view shows an empty square.
    Q_PROPERTY(bool empty READ empty NOTIFY dataChanged)

public:
    explicit QrMatrix41(QQuickItem *parent = nullptr);

    QString data() const { return m_data; }
    void setData(const QString &data);
    int quietZone() const { return m_quietZone; }
    void setQuietZone(int modules);
    bool empty() const { return m_matrix.isEmpty(); }

    void paint(QPainter *painter) override;

signals:
    void dataChanged();
    void quietZoneChanged();

private:
    QString m_data;
    int m_quietZone = 0;
    QrMatrix m_matrix;
};

} // namespace mirvo
