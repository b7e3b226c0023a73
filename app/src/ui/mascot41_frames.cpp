/*
 * Maps head angles to numbered frames and their places on the figure, and keeps the decoded
 * pictures in a cache. A request enters a queue, a worker decodes it, and the result returns to
 * the cache's own thread, which stores it, announces it and starts the next. Pictures are found by
 * a key made of pose and frame number, with -1 for the body and 0 to 12 for the heads. Decoding
 * starts only when both holds are lifted, the one for the first scale and the one for an explicit
 * release.
 */
#include "ui/mascot41_frames.h"

#include "core/app_assets.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPointF>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>

namespace mirvo {

namespace {

using HeadSet = std::array<MascotHead, 13>;

// One set of thirteen rectangles per pose that has pictures, frame 0 first; they belong with the
// drawings (scripts/draw_mascot41.py writes the heads into these rectangles).
const QHash<QString, HeadSet> &headTable()
{
    // The values are in units of a picture 560 wide and 933 high, which mascotHeadRect scales to
    // the drawn figure. The table is built once, at the first call.
    static const QHash<QString, HeadSet> table {
        {"off",
         {{{173, 47, 284, 345}, {172, 47, 284, 345}, {170, 47, 284, 345}, {165, 47, 288, 345}, {160, 47, 291, 345},
           {156, 47, 293, 345}, {152, 48, 295, 344}, {148, 48, 296, 344}, {144, 48, 298, 344}, {141, 48, 298, 344},
           {138, 48, 298, 344}, {136, 48, 297, 344}, {134, 48, 297, 344}}}},
        {"connecting",
         {{{169, 48, 333, 368}, {166, 48, 336, 368}, {165, 48, 339, 368}, {161, 48, 343, 368}, {156, 48, 348, 368},
           {150, 48, 354, 368}, {146, 48, 358, 368}, {141, 48, 362, 368}, {138, 48, 364, 368}, {135, 48, 367, 368},
           {131, 49, 370, 367}, {129, 49, 371, 367}, {127, 49, 372, 367}}}},
        {"on",
         {{{158, 48, 285, 344}, {157, 48, 285, 344}, {151, 48, 288, 344}, {147, 48, 290, 344}, {142, 48, 292, 344},
           {138, 48, 293, 344}, {135, 48, 294, 344}, {131, 48, 295, 344}, {128, 48, 295, 344}, {126, 48, 294, 344},
           {124, 48, 293, 344}, {122, 48, 293, 344}, {121, 48, 293, 344}}}},
        {"disconnecting",
         {{{180, 45, 326, 371}, {177, 45, 326, 371}, {175, 45, 326, 371}, {172, 45, 326, 371}, {169, 45, 326, 371},
           {166, 45, 326, 371}, {164, 45, 326, 371}, {161, 45, 326, 371}, {158, 45, 326, 371}, {156, 45, 326, 371},
           {153, 45, 326, 371}, {150, 45, 326, 371}, {148, 45, 326, 371}}}},
        {"error",
         {{{165, 40, 300, 352}, {162, 40, 300, 352}, {160, 40, 300, 352}, {157, 40, 300, 352}, {154, 40, 300, 352},
           {152, 40, 300, 352}, {149, 40, 300, 352}, {146, 40, 300, 352}, {143, 40, 300, 352}, {141, 40, 300, 352},
           {138, 40, 300, 352}, {135, 40, 300, 352}, {133, 40, 300, 352}}}},
        {"nosub",
         {{{165, 30, 310, 362}, {162, 30, 310, 362}, {160, 30, 310, 362}, {157, 30, 310, 362}, {154, 30, 310, 362},
           {152, 30, 310, 362}, {149, 30, 310, 362}, {146, 30, 310, 362}, {143, 30, 310, 362}, {141, 30, 310, 362},
           {138, 30, 310, 362}, {135, 30, 310, 362}, {133, 30, 310, 362}}}},
        {"login",
         {{{165, 44, 300, 348}, {162, 44, 300, 348}, {160, 44, 300, 348}, {157, 44, 300, 348}, {154, 44, 300, 348},
           {152, 44, 300, 348}, {149, 44, 300, 348}, {146, 44, 300, 348}, {143, 44, 300, 348}, {141, 44, 300, 348},
           {138, 44, 300, 348}, {135, 44, 300, 348}, {133, 44, 300, 348}}}},
    };
    return table;
}

// Runs on a worker and uses only its arguments. Below full scale the reader delivers the smaller
// size itself, rounded up: 560 by 933 at 0.75 gives 420 by 700. Bytes that cannot be read give a
// null image, which finish does not store.
QImage decodeBytes(const QByteArray &bytes, double scale)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (const QSize full = reader.size(); scale < 1 && full.isValid())
        reader.setScaledSize(QSize(std::max(1, int(std::ceil(full.width() * scale))), std::max(1, int(std::ceil(full.height() * scale)))));
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

std::optional<MascotHead> mascotHead(const QString &pose, int frame)
{
    const auto it = headTable().constFind(pose);
    if (it == headTable().constEnd() || frame < 0 || frame > 12)
        return std::nullopt;
    return (*it)[size_t(frame)];
}

// Width and height scale separately, so the head follows the figure's rectangle: in a figure 280
// wide, 152 units from the left become 76 pixels. An unknown pose or frame gives an empty
// rectangle.
QRectF mascotHeadRect(const QRectF &rect, const QString &pose, int frame)
{
    const std::optional<MascotHead> head = mascotHead(pose, frame);
    if (!head)
        return {};
    const double sx = rect.width() / 560;
    const double sy = rect.height() / 933;
    return {rect.left() + head->x * sx, rect.top() + head->y * sy, head->w * sx, head->h * sy};
}

// For a height of 294 and s = 0 the shadow lies 41.16 to the left and 5.88 down; s = 1 moves it 12
// further left and s = -1 the same amount right.
QPointF mascotWallShadowOffset(double h, double s)
{
    return {-0.14 * h - s * 12 * h / 294, 0.02 * h};
}

// Flips the sign, because positive yaw turns toward lower frames, and damps that side to 40
// percent: -10 becomes 10, but 10 becomes -4.
double headYawForFrames(double yaw)
{
    return -yaw >= 0 ? -yaw : -yaw * 0.4;
}

FrameBlend FrameBlend::at(double frameYaw)
{
    const double p = std::clamp((frameYaw + 15) / 2.5, 0.0, 12.0);
    const int index = std::min(int(std::floor(p)), 11);
    return {index, p - index};
}

// Shares under 0.003 are left out, which saves a picture and a layer for an angle that nearly
// meets a frame. The two shares add up to 1, so at least one part remains.
QList<std::pair<int, double>> FrameBlend::parts() const
{
    QList<std::pair<int, double>> out;
    if (1 - t >= 0.003)
        out.append({index, 1 - t});
    if (t >= 0.003)
        out.append({index + 1, t});
    return out;
}

// Heads have two digits in their file names: pose "on" with index 6 is read from
// assets/mascot41/on/head_06.webp.
std::optional<QByteArray> assetFrameBytes(const QString &pose, int index)
{
    const QString name = index < 0 ? QStringLiteral("body") : QStringLiteral("head_%1").arg(index, 2, 10, QLatin1Char('0'));
    return AppAssets::load(QStringLiteral("assets/mascot41/") + pose + u'/' + name + QStringLiteral(".webp"));
}

MascotFrames::MascotFrames(MascotFrameLoader loader, QObject *parent) : QObject(parent), m_loader(std::move(loader)) { }

MascotFrames::~MascotFrames()
{
    dispose();
}

QString MascotFrames::key(const QString &pose, int index)
{
    return pose + u'/' + QString::number(index);
}

void MascotFrames::request(const QString &pose, int index)
{
    if (m_disposed)
        return;
    const QString k = key(pose, index);
    if (m_images.contains(k) || m_inFlight.contains(k))
        return;
    // A request already waiting moves to the end, where pump takes its next one, so asking again
    // raises its priority.
    m_queue.removeAll(k);
    m_queue.append(k);
    pump();
}

// Starts decodes until a hold, the limit or an empty queue stops it. Whatever lifts one of these
// has to call it again, as release, setScale and finish do.
void MascotFrames::pump()
{
    // The newest request first: the frames needed now win over older ones.
    while (!m_disposed && !m_heldForScale && !m_held && m_inFlight.size() < kMaxInFlight && !m_queue.isEmpty()) {
        const QString k = m_queue.takeLast();
        m_inFlight.insert(k);
        decode(k);
    }
}

void MascotFrames::decode(const QString &k)
{
    // Split at the last slash, the one that key() put in front of the number.
    const qsizetype slash = k.lastIndexOf(u'/');
    const QString pose = k.left(slash);
    const int index = k.mid(slash + 1).toInt();
    // The undecoded bytes are kept so that another scale needs no second load.
    QByteArray bytes = m_bytes.value(k);
    if (bytes.isEmpty()) {
        if (const std::optional<QByteArray> loaded = m_loader(pose, index)) {
            bytes = *loaded;
            if (kept(pose))
                m_bytes.insert(k, bytes);
        }
    }
    // Decoding runs on a worker; the result is applied here, on the thread of the cache.
    const double scale = m_scale;
    // The watcher belongs to the cache and goes with it. It is connected before it gets its
    // future, so a quick result is not missed.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, k, scale] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        finish(k, image, scale);
    });
    // The worker gets copies and touches no member. Missing bytes still pass through it as a null
    // image, so that finish runs and frees the place in m_inFlight.
    watcher->setFuture(QtConcurrent::run([bytes, scale] { return bytes.isEmpty() ? QImage() : decodeBytes(bytes, scale); }));
}

void MascotFrames::finish(const QString &k, const QImage &image, double scale)
{
    // Comes before every test: a failed or unwanted result must free its place too, or pump would
    // in time reach its limit and stop.
    m_inFlight.remove(k);
    if (m_disposed)
        return;
    const QString pose = k.left(k.lastIndexOf(u'/'));
    if (!image.isNull() && kept(pose)) {
        m_images.insert(k, image);
        // The scale changed while it was decoded: drawn for now, decoded again.
        if (scale != m_scale && !m_queue.contains(k))
            m_queue.prepend(k);
        // Bodies are not counted among the recent heads and so are not evicted here.
        if (!k.endsWith(QStringLiteral("/-1"))) {
            m_recent.removeAll(k);
            m_recent.append(k);
            while (m_recent.size() > kMaxRecentHeads) {
                // The head unused for longest goes first, but never frame 6, which ready() needs
                // and painting falls back on. If only such heads are left, the limit is exceeded.
                const auto victim = std::find_if(m_recent.begin(), m_recent.end(),
                                                 [](const QString &candidate) { return !candidate.endsWith(QStringLiteral("/6")); });
                if (victim == m_recent.end())
                    break;
                m_images.remove(*victim);
                m_queue.removeAll(*victim);
                m_recent.erase(victim);
            }
        }
        emit framesChanged();
    }
    pump();
}

// Answers a null image for what is not decoded and does not request it. Looking at a head marks it
// as just used, so the heads on screen are the last to be evicted.
QImage MascotFrames::peek(const QString &pose, int index)
{
    const QString k = key(pose, index);
    const auto it = m_images.constFind(k);
    if (it == m_images.constEnd())
        return {};
    if (index >= 0) {
        m_recent.removeAll(k);
        m_recent.append(k);
    }
    return *it;
}

bool MascotFrames::has(const QString &pose, int index) const
{
    return m_images.contains(key(pose, index));
}

bool MascotFrames::ready(const QString &pose) const
{
    return has(pose, -1) && has(pose, 6);
}

void MascotFrames::keepOnly(const QSet<QString> &poses)
{
    // Set first, since decodes already running cannot be removed here; finish checks their pose
    // when they arrive.
    m_keep = poses;
    const auto foreign = [&](const QString &k) { return !poses.contains(k.left(k.lastIndexOf(u'/'))); };
    m_bytes.removeIf([&](const auto &it) { return foreign(it.key()); });
    m_images.removeIf([&](const auto &it) { return foreign(it.key()); });
    m_queue.removeIf(foreign);
    m_recent.removeIf(foreign);
}

void MascotFrames::release()
{
    if (!m_held)
        return;
    m_held = false;
    pump();
}

void MascotFrames::setScale(double scale)
{
    // Rounded up to eighths, so pictures are not decoded smaller than drawn unless the scale
    // passes 1, and small size changes decode nothing anew: 0.63 becomes 0.75.
    const double stepped = std::clamp(std::ceil(scale * 8) / 8, 0.125, 1.0);
    // The first scale only opens the gate; requests have been waiting in the queue for it.
    if (m_heldForScale) {
        m_heldForScale = false;
        m_scale = stepped;
        pump();
        return;
    }
    if (stepped == m_scale)
        return;
    m_scale = stepped;
    // Behind whatever was asked for since: what is on the screen is drawn meanwhile.
    for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
        // A picture in flight is left out here, because finish compares its scale with the current
        // one and queues it again.
        if (!m_inFlight.contains(it.key()) && !m_queue.contains(it.key()))
            m_queue.prepend(it.key());
    }
    pump();
}

// Can be called more than once. Decodes still running are not stopped; finish sees the flag and
// drops their results.
void MascotFrames::dispose()
{
    m_disposed = true;
    m_images.clear();
    m_bytes.clear();
    m_queue.clear();
    m_recent.clear();
}

} // namespace mirvo
