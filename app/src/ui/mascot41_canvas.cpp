/*
 * Draws a figure from a body picture and blended head pictures and moves it from one pose to the
 * next. A pose set from outside is requested from the picture cache and waits as pending until its
 * pictures are decoded; then it becomes the current pose, and ticks drive the fade and the head
 * spring until both are at rest. State changes end in a repaint request, and painting only reads
 * what the cache already holds, so a missing picture means a fallback or an empty place and not a
 * wait. Each paint goes from back to front: pool of light, wall shadow, then the figure, which is
 * composed in its own layer and tinted by the lamp there.
 */
#include "ui/mascot41_canvas.h"

#include "ui/lamp_controller.h"

#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

constexpr double kFadeMs = 250;

// An offscreen layer over `rect` (logical pixels) at the canvas's pixel ratio.
struct Layer {
    QRectF rect;
    QImage image;

    // The pixel size is rounded up, so a fractional area is covered to its edge: 100.5 logical
    // pixels at a ratio of 1.5 need 150.75 and get 151. The minimum of 1 keeps the image valid for
    // a painter when the area is empty.
    Layer(const QRectF &area, double pixelRatio) : rect(area)
    {
        const QSize pixels(std::max(1, int(std::ceil(area.width() * pixelRatio))),
                           std::max(1, int(std::ceil(area.height() * pixelRatio))));
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set on the image, painters work in logical pixels and drawOn puts the
        // layer back at its logical size.
        image.setDevicePixelRatio(pixelRatio);
        image.fill(Qt::transparent);
    }
    // A painter in the canvas's coordinates.
    std::unique_ptr<QPainter> painter()
    {
        // The painter points at this layer's image, so it must be destroyed before the image is
        // drawn or its pixels are changed; callers use a block of braces for that.
        auto p = std::make_unique<QPainter>(&image);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->translate(-rect.topLeft());
        return p;
    }
    void drawOn(QPainter &target) const { target.drawImage(rect.topLeft(), image); }
};

// The colour matrix applied to every pixel; premultiplied colours stay valid because the matrix
// has no offsets and keeps alpha.
void applyFilter(QImage &image, const std::array<float, 20> &m)
{
    // The matrix is read as rows of five; only the first three factors of the first three rows are
    // used. Each result is limited to the pixel's alpha, because a premultiplied channel may not
    // exceed it: red 100 times 1.5 at alpha 128 becomes 128, not 150.
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            if (a == 0)
                continue;
            const float r = qRed(px), g = qGreen(px), b = qBlue(px);
            const auto channel = [&](int row) {
                const float v = m[row * 5] * r + m[row * 5 + 1] * g + m[row * 5 + 2] * b;
                return std::clamp(int(std::lround(v)), 0, a);
            };
            line[x] = qRgba(channel(0), channel(1), channel(2), a);
        }
    }
}

// One pass of a box blur over the alpha of a black picture along its rows, edges transparent.
void boxPassRows(std::vector<float> &alpha, int width, int height, int radius)
{
    // A running sum gives each mean at the same cost whatever the radius: one value enters on the
    // right and one leaves on the left. With radius 1 the row 0 0 9 0 0 becomes 0 3 3 3 0.
    std::vector<float> line(static_cast<size_t>(width));
    const float norm = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        float *row = alpha.data() + size_t(y) * size_t(width);
        float sum = 0;
        for (int i = 0; i <= radius && i < width; ++i)
            sum += row[i];
        for (int i = 0; i < width; ++i) {
            // The result goes to a separate line because the sum still has to subtract the
            // unblurred value when it leaves the window.
            line[size_t(i)] = sum * norm;
            const int add = i + radius + 1;
            const int drop = i - radius;
            sum += (add < width ? row[add] : 0.0f) - (drop >= 0 ? row[drop] : 0.0f);
        }
        std::copy(line.begin(), line.end(), row);
    }
}

// The same along the columns, all of them at once a row at a time, so that memory is read in
// order rather than a whole row apart at every step.
void boxPassColumns(std::vector<float> &alpha, int width, int height, int radius)
{
    // One running sum per column, with the same window as in boxPassRows; the sums start with rows
    // 0 to radius, which is the window of the first output row.
    const size_t w = size_t(width);
    std::vector<float> sums(w, 0.0f);
    std::vector<float> blurred(alpha.size());
    const float norm = 1.0f / float(2 * radius + 1);
    for (int i = 0; i <= radius && i < height; ++i) {
        const float *row = alpha.data() + size_t(i) * w;
        for (size_t x = 0; x < w; ++x)
            sums[x] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        float *out = blurred.data() + size_t(y) * w;
        const int add = y + radius + 1;
        const int drop = y - radius;
        // Null stands for a row beyond the edge and counts as transparent.
        const float *added = add < height ? alpha.data() + size_t(add) * w : nullptr;
        const float *dropped = drop >= 0 ? alpha.data() + size_t(drop) * w : nullptr;
        for (size_t x = 0; x < w; ++x) {
            out[x] = sums[x] * norm;
            sums[x] += (added ? added[x] : 0.0f) - (dropped ? dropped[x] : 0.0f);
        }
    }
    // The whole result sits in a second buffer until here, since rows leaving the window are read
    // again from the unblurred one.
    alpha.swap(blurred);
}

// A Gaussian blur of standard deviation `sigma` pixels, as three box blurs, edges transparent.
void blurShadow(QImage &image, double sigma)
{
    // Three boxes of width 2r + 1 have a joint variance of ((2r + 1)² - 1) / 4; solving that for
    // sigma² gives this radius. A sigma of 7.8 gives 7.3, so 7. Below a sigma of about 0.87 the
    // radius rounds to 0 and the image stays as it is.
    const int radius = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    // Only alpha is blurred, in floats so that six passes do not add up rounding errors. The
    // colours are not read and come back as black, so this fits black silhouettes only.
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y * w + x)] = float(qAlpha(line[x]));
    }
    for (int pass = 0; pass < 3; ++pass) {
        boxPassRows(alpha, w, h, radius);
        boxPassColumns(alpha, w, h, radius);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, std::clamp(int(std::lround(alpha[size_t(y * w + x)])), 0, 255));
    }
}

} // namespace

bool TiltController::tick(double dt)
{
    const double omega = 2 / 0.055;
    const double x = omega * dt;
    const double k = 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
    const double change = yaw;
    const double temp = (velocity + omega * change) * dt;
    velocity = (velocity - omega * temp) * k;
    yaw = (change + temp) * k;
    return moving();
}

bool TiltController::moving() const
{
    // Both values are tested: a head just released at an angle has no velocity yet, and one
    // passing through 0 still has some.
    return std::abs(velocity) > 0.01 || std::abs(yaw) > 0.005;
}

Mascot41Canvas::Mascot41Canvas(QQuickItem *parent) : Mascot41Canvas(assetFrameBytes, parent) { }

Mascot41Canvas::Mascot41Canvas(MascotFrameLoader loader, QQuickItem *parent)
    : QQuickPaintedItem(parent), m_frames(std::make_unique<MascotFrames>(std::move(loader)))
{
    // Nothing is decoded before updateFrameScale has told the cache a size; otherwise pictures
    // would be decoded at a scale that is soon replaced.
    m_frames->holdUntilScaled();
    // A newly decoded picture may be the last one a pending pose waited for, so the commit is
    // tried before the repaint.
    connect(m_frames.get(), &MascotFrames::framesChanged, this, [this] {
        maybeCommitPose();
        repaint();
    });
    // A parent passed to the constructor may already bring a window, and virtual calls from the
    // base constructor do not reach this class's itemChange.
    if (window())
        holdUntilFirstFrame(window());
}

void Mascot41Canvas::classBegin()
{
    QQuickPaintedItem::classBegin();
    // Made by QML: its window is not known yet, and its pose and size come before it is.
    m_frames->holdUntilReleased();
}

Mascot41Canvas::~Mascot41Canvas()
{
    m_frames->dispose();
}

void Mascot41Canvas::setLamp(LampController *lamp)
{
    if (lamp == m_lamp)
        return;
    // The old lamp must be cut off, or its changes would go on repainting this canvas. The pointer
    // is a QPointer, so a lamp deleted elsewhere reads as null and the figure is then painted
    // without its light.
    if (m_lamp)
        disconnect(m_lamp, nullptr, this, nullptr);
    m_lamp = lamp;
    if (lamp)
        connect(lamp, &LampController::valueChanged, this, &Mascot41Canvas::repaint);
    emit lampChanged();
    repaint();
}

// The pose asked for is stored at once in m_pose, while m_curPose, the pose drawn, may follow
// later through switchPose and maybeCommitPose.
void Mascot41Canvas::setPose(const QString &pose)
{
    if (pose == m_pose)
        return;
    m_pose = pose;
    emit poseChanged();
    // The first pose is shown at once, without waiting for its pictures; so is a pose that
    // replaces one of which nothing was drawn yet (the start sets the default pose and then the
    // home screen's own before any picture is decoded): there is nothing to fade from, and the
    // pictures nobody will see are not decoded.
    if (m_curPose.isEmpty() || (!m_prevPose && !m_frames->has(m_curPose, -1))) {
        // A pose still pending from before must not replace this one when its pictures arrive.
        m_pendingPose.reset();
        m_curPose = pose;
        m_frames->keepOnly({pose});
        // The body and head 6 are the two pictures that ready() asks for. No tick is started, as
        // there is no fade; framesChanged repaints when they arrive.
        m_frames->request(pose, -1);
        m_frames->request(pose, 6);
        ensureFrames();
        emit shownChanged();
        return;
    }
    switchPose(pose);
}

void Mascot41Canvas::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    repaint();
}

void Mascot41Canvas::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    emit connectedChanged();
    repaint();
}

void Mascot41Canvas::setReduceMotion(bool flag)
{
    if (flag == m_reduceMotion)
        return;
    m_reduceMotion = flag;
    emit reduceMotionChanged();
    if (flag) {
        // A running cross-fade is cut: only the current pose is drawn.
        m_tilt.release();
        // The head jumps to its rest angle, since onTick no longer moves the spring while motion
        // is reduced.
        m_tilt.yaw = 0;
        if (m_prevPose) {
            m_prevPose.reset();
            m_fadeStartMs.reset();
            m_frames->keepOnly({m_curPose});
            emit shownChanged();
        }
    }
    repaint();
}

void Mascot41Canvas::switchPose(const QString &pose)
{
    // Going back to the pose on screen cancels a change that is still waiting: with "on" shown and
    // "error" pending, setting "on" leaves "on" in place.
    if (pose == m_curPose && !m_prevPose) {
        m_pendingPose.reset();
        return;
    }
    m_frames->keepOnly({m_curPose, pose});
    m_frames->request(pose, -1);
    m_frames->request(pose, 6);
    m_pendingPose = pose;
    // Tried at once because the pictures may already be in the cache, and then no framesChanged
    // would come to trigger it.
    maybeCommitPose();
}

// Runs after a switch and after each decoded picture, and does nothing until the pending pose is
// ready. Committing makes the old pose the fading one, except with reduced motion, where the new
// pose simply replaces it.
void Mascot41Canvas::maybeCommitPose()
{
    if (!m_pendingPose)
        return;
    const QString next = *m_pendingPose;
    // The old pose stays on screen until the new one's body and straight-ahead head are ready.
    if (next != m_curPose && !m_frames->ready(next))
        return;
    m_pendingPose.reset();
    if (next == m_curPose)
        return;
    if (m_reduceMotion) {
        m_prevPose.reset();
        m_frames->keepOnly({next});
    } else {
        m_prevPose = m_curPose;
    }
    // The fade gets its start time from the next tick. Until then fadeAmount answers 0 and the old
    // pose stays fully visible.
    m_fadeStartMs.reset();
    m_curPose = next;
    emit shownChanged();
    // Asks for the heads at the present angle too, for both poses, as ready() covers only the
    // straight one.
    ensureFrames();
    wake();
}

// Restarts the clock only when it stands still. During a running animation the time must go on,
// because the last tick and the fade start are measured on it.
void Mascot41Canvas::wake()
{
    if (m_ticking)
        return;
    m_started = false;
    m_elapsedMs = 0;
    setTicking(true);
}

void Mascot41Canvas::setTicking(bool ticking)
{
    if (ticking == m_ticking)
        return;
    m_ticking = ticking;
    emit tickingChanged();
}

void Mascot41Canvas::advance(double frameSeconds)
{
    if (!m_ticking)
        return;
    // A negative frame time counts as 0, so the clock never runs backwards.
    m_elapsedMs += std::max(frameSeconds, 0.0) * 1000;
    onTick(m_elapsedMs);
}

// The first tick after a wake has no earlier one to measure from and takes 1/60 s. Every tick
// repaints, including the last, so the end state is on screen when the ticking stops.
void Mascot41Canvas::onTick(double elapsedMs)
{
    // A stall advances the spring by at most 50 ms.
    const double dt = m_started ? std::min((elapsedMs - m_lastTickMs) / 1000, 0.05) : 1.0 / 60;
    m_started = true;
    m_lastTickMs = elapsedMs;
    // With reduced motion the spring is not stepped at all and cannot keep the ticker alive.
    const bool moving = !m_reduceMotion && m_tilt.tick(dt);
    bool fading = false;
    if (m_prevPose) {
        if (!m_fadeStartMs)
            m_fadeStartMs = elapsedMs;
        // The time counts from the first tick that saw the fade: begun at 16 ms, it ends with the
        // first tick at 266 ms or later.
        if (elapsedMs - *m_fadeStartMs < kFadeMs) {
            fading = true;
        } else {
            m_prevPose.reset();
            m_fadeStartMs.reset();
            m_frames->keepOnly({m_curPose});
            emit shownChanged();
        }
    }
    // A moving head reaches other frames, so those for the new angle are requested before the
    // repaint.
    if (moving)
        ensureFrames();
    repaint();
    if (!moving && !fading)
        setTicking(false);
}

// Without a fading pose the current one is opaque. During a fade, 50 ms give t = 0.2 and an
// opacity of 0.104, and 125 ms give exactly 0.5.
double Mascot41Canvas::fadeAmount() const
{
    if (!m_prevPose)
        return 1;
    if (!m_fadeStartMs)
        return 0;
    const double now = m_ticking ? m_lastTickMs : *m_fadeStartMs;
    const double t = std::clamp(std::floor(now - *m_fadeStartMs) / kFadeMs, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

void Mascot41Canvas::ensureFrames()
{
    QList<QString> poses {m_curPose};
    if (m_prevPose)
        poses.append(*m_prevPose);
    for (const QString &pose : poses)
        m_frames->request(pose, -1);
    // The rest angle is requested along with the present one, so that the straight head is there
    // when the spring arrives. It comes last because the cache serves the newest waiting request
    // first.
    for (const double yaw : {m_tilt.yaw, 0.0}) {
        for (const auto &[frame, weight] : FrameBlend::at(headYawForFrames(yaw)).parts()) {
            for (const QString &pose : poses)
                m_frames->request(pose, frame);
        }
    }
}

void Mascot41Canvas::repaint()
{
    update();
}

void Mascot41Canvas::setSpillLeft(qreal spill)
{
    if (spill == m_spillLeft)
        return;
    m_spillLeft = spill;
    emit spillChanged();
    // The spill is taken off the width left for the figure, so it can change the figure's height
    // and with it the scale of the pictures.
    updateFrameScale();
    repaint();
}

void Mascot41Canvas::setSpillRight(qreal spill)
{
    if (spill == m_spillRight)
        return;
    m_spillRight = spill;
    emit spillChanged();
    updateFrameScale();
    repaint();
}

void Mascot41Canvas::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    updateFrameScale();
}

void Mascot41Canvas::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // The hold is set before the scale: a first setScale starts decoding at once if nothing else
    // holds it back.
    if (change == ItemSceneChange)
        holdUntilFirstFrame(value.window);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        updateFrameScale();
}

void Mascot41Canvas::holdUntilFirstFrame(QQuickWindow *window)
{
    // The pictures cost tens of milliseconds of CPU; the window's first frame showing the canvas
    // comes without them (the place stays empty for that frame), and they are decoded after it.
    // Once only: a canvas moved to another window shows what it has at once.
    QObject::disconnect(m_firstFrame);
    // Without a window there is no first frame to wait for, so the hold is lifted.
    if (!window || m_firstFrameDrawn) {
        m_frames->release();
        return;
    }
    m_frames->holdUntilReleased();
    // frameSwapped comes from the render thread where there is one.
    m_firstFrame = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            // Disconnects itself, or it would run again after every frame of the window.
            QObject::disconnect(m_firstFrame);
            m_firstFrameDrawn = true;
            m_frames->release();
        },
        Qt::QueuedConnection);
}

// The scale is the figure's height in device pixels over the 933 of the full picture: 294 logical
// pixels at a ratio of 2 give 588 / 933 = 0.63. While the canvas has no usable size nothing is
// set, and a cache waiting for its first scale goes on waiting.
void Mascot41Canvas::updateFrameScale()
{
    const double figure = figureHeight(QSizeF(width() - m_spillLeft - m_spillRight, height()));
    if (figure <= 0)
        return;
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    m_frames->setScale(figure * ratio / 933);
}

// Keeps 10 pixels free below the feet and limits the height by the width: 200 by 304 gives 294,
// while 100 by 304 gives only about 196. A size without room gives 0, which callers take as
// nothing to draw.
double Mascot41Canvas::figureHeight(QSizeF size)
{
    const double floorY = size.height() - 10;
    if (floorY <= 0 || size.width() <= 0)
        return 0;
    return std::min(floorY, size.width() / 0.5111111111111111);
}

void Mascot41Canvas::paint(QPainter *painter)
{
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The figure's coordinates begin at the left edge of its slot, so a shadow at negative x falls
    // into the left spill.
    painter->translate(m_spillLeft, 0);
    paintFigure(*painter, QSizeF(width() - m_spillLeft - m_spillRight, height()), ratio);
}

// Finds the decoded heads for a blend and keeps their total weight. The share of a missing frame
// goes to the heaviest one found: frame 5 at 0.4 missing beside frame 6 at 0.6 gives frame 6 at 1.
// With none found the straight head takes over, and without that the list is empty.
QList<Mascot41Canvas::HeadPart> Mascot41Canvas::resolve(const QString &pose, const FrameBlend &blend)
{
    QList<HeadPart> found;
    double missing = 0;
    for (const auto &[frame, weight] : blend.parts()) {
        const QImage image = m_frames->peek(pose, frame);
        if (image.isNull())
            missing += weight;
        else
            found.append({image, frame, weight});
    }
    if (missing > 0) {
        if (found.isEmpty()) {
            const QImage straight = m_frames->peek(pose, 6);
            if (straight.isNull())
                return {};
            return {{straight, 6, missing}};
        }
        auto heaviest = std::max_element(found.begin(), found.end(),
                                         [](const HeadPart &a, const HeadPart &b) { return a.weight < b.weight; });
        heaviest->weight += missing;
    }
    return found;
}

// Draws body and head together or nothing at all, so a body never shows without its head.
void Mascot41Canvas::drawPair(QPainter &painter, const QString &pose, const QRectF &figure, const FrameBlend &blend,
                              double pixelRatio)
{
    const QImage body = m_frames->peek(pose, -1);
    if (body.isNull())
        return;
    const QList<HeadPart> heads = resolve(pose, blend);
    if (heads.isEmpty())
        return;
    painter.drawImage(figure, body);
    if (heads.size() == 1) {
        painter.drawImage(mascotHeadRect(figure, pose, heads[0].frame), heads[0].image);
        return;
    }
    // Two neighbouring frames add up to one head.
    QRectF area;
    for (const HeadPart &head : heads)
        area |= mascotHeadRect(figure, pose, head.frame);
    // The heads are summed in a layer of their own, as adding them straight onto the painter would
    // also add the body's colours beneath.
    Layer layer(area.adjusted(-2, -2, 2, 2), pixelRatio);
    {
        auto p = layer.painter();
        // Two opaque pixels at 0.5 each add up to 1; laid over one another they would reach only
        // 0.75 and let the body show through.
        p->setCompositionMode(QPainter::CompositionMode_Plus);
        for (const HeadPart &head : heads) {
            p->setOpacity(head.weight);
            p->drawImage(mascotHeadRect(figure, pose, head.frame), head.image);
        }
    }
    layer.drawOn(painter);
}

void Mascot41Canvas::drawPose(QPainter &painter, const QString &pose, double opacity, const QRectF &figure,
                              const FrameBlend &blend, double pixelRatio)
{
    if (opacity <= 0.003)
        return;
    // An opaque pose needs no layer of its own and is drawn directly.
    if (opacity >= 0.997) {
        drawPair(painter, pose, figure, blend, pixelRatio);
        return;
    }
    // Added, not laid over: two poses fading against each other make one whole figure.
    Layer layer(figure.adjusted(-4, -4, 4, 4), pixelRatio);
    {
        // Body and head are joined at full strength first and faded as one picture; faded one by
        // one, the body would show through the head.
        auto p = layer.painter();
        drawPair(*p, pose, figure, blend, pixelRatio);
    }
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setOpacity(opacity);
    layer.drawOn(painter);
    painter.restore();
}

void Mascot41Canvas::paintWall(QPainter &painter, const QRectF &figure, int wallFrame, double k, double s,
                               double pixelRatio)
{
    const double sigma = m_dark ? k * 7.8 : k * 7.8 * 1.4;
    // The margin of three sigmas gives the blur room to run out; without it the shadow would end
    // in a hard edge. At k = 1 in the dark that is 23.4 pixels.
    Layer shadow(figure.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma), pixelRatio);
    const auto silhouette = [&](const QString &pose, double alpha) {
        if (alpha <= 0.003)
            return;
        const QImage body = m_frames->peek(pose, -1);
        int frame = wallFrame;
        QImage head = m_frames->peek(pose, frame);
        // The straight head stands in for a wall frame that is not decoded, and the frame number
        // changes with it so that the rectangle fits the picture.
        if (head.isNull()) {
            frame = 6;
            head = m_frames->peek(pose, 6);
        }
        if (body.isNull() || head.isNull())
            return;
        Layer cut(figure.adjusted(-2, -2, 2, 2), pixelRatio);
        {
            auto p = cut.painter();
            p->setRenderHint(QPainter::SmoothPixmapTransform, false);
            p->drawImage(figure, body);
            p->drawImage(mascotHeadRect(figure, pose, frame), head);
            // SourceIn keeps the shape of what was drawn and replaces its colours by black at the
            // given alpha.
            p->setCompositionMode(QPainter::CompositionMode_SourceIn);
            p->fillRect(cut.rect, QColor(0, 0, 0, int(std::lround(alpha * 255))));
        }
        auto p = shadow.painter();
        cut.drawOn(*p);
    };
    const double fade = fadeAmount();
    if (m_prevPose && fade < 1)
        silhouette(*m_prevPose, 1 - fade);
    silhouette(m_curPose, m_prevPose ? fade : 1);
    // Sigma is in logical pixels and the blur works on image pixels, hence the ratio.
    blurShadow(shadow.image, sigma * pixelRatio);

    const QPointF offset = mascotWallShadowOffset(figure.height(), s);
    const QPointF foot(figure.center().x(), figure.bottom());
    painter.save();
    // The transforms act on the shadow from the last to the first: it is moved so that the middle
    // of the feet is the origin, enlarged by 6 percent there, moved back and then shifted. The
    // enlargement alone therefore leaves the feet in place.
    painter.translate(offset);
    painter.translate(foot);
    painter.scale(1.06, 1.06);
    painter.translate(-foot);
    painter.setOpacity(m_dark ? 0.7 : 0.1);
    shadow.drawOn(painter);
    painter.restore();
}

// Reads the lamp without a null test; paintFigure calls it only with a lamp that gives light.
void Mascot41Canvas::paintPool(QPainter &painter, QSizeF size, double floorY, double e, double k)
{
    const Mascot41Light light = m_lamp->value();
    const double level = std::clamp(light.level, 0.0, 1.0);
    const QPointF centre(0.8 * size.width() - 9 * e * k, 0.52 * floorY);
    const QColor lamp(light.rgb[0], light.rgb[1], light.rgb[2]);
    const auto ellipse = [&](QColor colour, double inner, double middle) {
        // The gradient is a unit circle, and the scale below stretches it to an ellipse, so its
        // stops follow the ellipse to the edge.
        QRadialGradient gradient(QPointF(0, 0), 1);
        QColor c0 = colour, c1 = colour, c2 = colour;
        c0.setAlphaF(float(inner * level));
        c1.setAlphaF(float(middle * level));
        c2.setAlphaF(0);
        gradient.setColorAt(0, c0);
        gradient.setColorAt(0.5, c1);
        gradient.setColorAt(1, c2);
        painter.save();
        painter.translate(centre);
        painter.scale(1.25 * size.width(), floorY / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QPointF(0, 0), 1.0, 1.0);
        painter.restore();
    };
    ellipse(Qt::white, 0.17, 0.11);
    ellipse(lamp, 0.14, 0.07);
}

void Mascot41Canvas::paintFigure(QPainter &painter, QSizeF size, double pixelRatio)
{
    const double floorY = size.height() - 10;
    const double figureH = figureHeight(size);
    if (figureH <= 0 || m_curPose.isEmpty())
        return;
    const double figureWidth = figureH * 560 / 933;
    // The picture's box starts 6 percent of its width left of the slot: a height of 294 gives a
    // width of 176.5, from -10.6 to 165.9.
    const QRectF figure(QPointF(-0.06 * figureWidth, floorY - figureH), QPointF(0.94 * figureWidth, floorY));
    // Lengths in the shadow and the pool are written for a figure 294 high, and k scales them to
    // the real one.
    const double k = figureH / 294;
    const double e = std::clamp(m_tilt.yaw / 15, -1.0, 1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (m_dark && m_lamp && m_lamp->value().level > 0.001)
        paintPool(painter, size, floorY, e, k);

    const FrameBlend blend = FrameBlend::at(headYawForFrames(m_tilt.yaw));
    // The wall takes the nearest single frame at the full angle, while the head blends two and
    // damps positive angles: a yaw of 5 gives wall frame 4, but a head between frames 5 and 6.
    const int wallFrame = std::clamp(int(std::lround((-m_tilt.yaw + 15) / 2.5)), 0, 12);
    paintWall(painter, figure, wallFrame, k, -e, pixelRatio);

    // A layer of its own keeps the lamp's filter off the wall and the shadow, and lets fading
    // poses add up without adding what is behind them.
    Layer lit(figure.adjusted(-4, -4, 4, 4), pixelRatio);
    {
        auto p = lit.painter();
        const double fade = fadeAmount();
        if (m_prevPose && fade < 1)
            drawPose(*p, *m_prevPose, 1 - fade, figure, blend, pixelRatio);
        drawPose(*p, m_curPose, m_prevPose ? fade : 1, figure, blend, pixelRatio);
    }
    if (m_lamp) {
        // No filter means the pixels stay as they are. The layer's painter is gone by now, so the
        // image can be changed directly.
        if (const auto filter = m_lamp->value().filter())
            applyFilter(lit.image, *filter);
    }
    lit.drawOn(painter);
}

} // namespace mirvo
