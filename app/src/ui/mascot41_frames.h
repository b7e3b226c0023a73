#pragma once

// The mascot's pictures: per pose a body (560 × 933) and thirteen head frames, each drawn over the
// body in its own rectangle. `MascotFrames` loads and decodes them a few at a time, newest request
// first, at the scale they are drawn, and keeps only what the poses in use need; the blend
// functions pick the head frames for a head angle.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace mirvo {

struct MascotHead {
    int x, y, w, h;
};

// The head rectangle of a frame in the body's pixel space; nothing for a pose without pictures.
std::optional<MascotHead> mascotHead(const QString &pose, int frame);
// That rectangle placed on a body drawn into `rect`.
QRectF mascotHeadRect(const QRectF &rect, const QString &pose, int frame);
// The wall shadow's offset for a figure of height h turned by the signed tilt s (−1..1).
QPointF mascotWallShadowOffset(double h, double s);

// The frame angle for a head angle: the head turns less to one side.
double headYawForFrames(double yaw);

// The head angle between frame `index` and `index` + 1, at fraction t.
struct FrameBlend {
    int index = 6;
    double t = 0;

    static FrameBlend at(double frameYaw);
    // (frame, weight) pairs whose weight is at least 0.003.
    QList<std::pair<int, double>> parts() const;
};

// The bytes of a frame's picture, or nothing when it cannot be read.
using MascotFrameLoader = std::function<std::optional<QByteArray>(const QString &pose, int index)>;
// "assets/mascot41/<pose>/body.webp" (index −1) or "…/head_06.webp" from the app's assets.
std::optional<QByteArray> assetFrameBytes(const QString &pose, int index);

class MascotFrames : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxInFlight = 2;
    static constexpr int kMaxRecentHeads = 6;

    explicit MascotFrames(MascotFrameLoader loader = assetFrameBytes, QObject *parent = nullptr);
    ~MascotFrames() override;

    static QString key(const QString &pose, int index);

    void request(const QString &pose, int index);
    // The decoded image (a head counts as used), or a null image.
    QImage peek(const QString &pose, int index);
    bool has(const QString &pose, int index) const;
    // The body and the straight-ahead head are decoded.
    bool ready(const QString &pose) const;
    void keepOnly(const QSet<QString> &poses);
    void dispose();
    // Pictures are decoded at `scale` of their size (at most 1, in steps of an eighth, so that a
    // resize does not decode them again at every step); those decoded already are decoded again,
    // and stay drawn until then.
    void setScale(double scale);
    double scale() const { return m_scale; }
    // Requests are queued but nothing is decoded until the first setScale(): a figure whose size is
    // not laid out yet would have its first pictures decoded twice, at full size and then at its own.
    void holdUntilScaled() { m_heldForScale = true; }
    // Nothing is decoded until release(): the window's first frame showing the figure comes first
    // (an empty place for a frame rather than a later start for the whole window).
    void holdUntilReleased() { m_held = true; }
    void release();

    int inFlightCount() const { return int(m_inFlight.size()); }
    int decodedHeadCount() const { return int(m_recent.size()); }
    const QList<QString> &recent() const { return m_recent; }

signals:
    // A frame was decoded and stored.
    void framesChanged();

private:
    void pump();
    void decode(const QString &key);
    void finish(const QString &key, const QImage &image, double scale);
    bool kept(const QString &pose) const { return m_keep.isEmpty() || m_keep.contains(pose); }

    MascotFrameLoader m_loader;
    QHash<QString, QImage> m_images;
    QHash<QString, QByteArray> m_bytes;
    QList<QString> m_recent;
    QList<QString> m_queue;
    QSet<QString> m_inFlight;
    QSet<QString> m_keep;
    double m_scale = 1;
    bool m_heldForScale = false;
    bool m_held = false;
    bool m_disposed = false;
};

} // namespace mirvo
