/*
 * Saves the main window's outer rectangle to an INI file and works out where the window opens next
 * time. The store turns a rectangle into four edge values and back, passing the text it reads
 * through the integer parser, so a damaged entry yields no rectangle instead of a wrong one. The
 * placement functions touch no file: one turns saved edges into a rectangle fitted to the current
 * screens, the other centres a window that has no saved place. Right and bottom are exclusive
 * edges throughout, so width is right minus left.
 */
#include "runner/os/window_geometry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <limits>

namespace mirvo {

namespace {

constexpr int kMinimumSavedSize = 64;
// The order matters: read() fills SavedWindowRect by position from these keys, and write() picks
// them by the same indexes.
constexpr const char *kKeys[] = {"Window/Left", "Window/Top", "Window/Right", "Window/Bottom"};

} // namespace

WindowGeometryStore::WindowGeometryStore(QString iniPath) : path_(std::move(iniPath)) { }

QString WindowGeometryStore::defaultPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/MirvoVPN/window_geometry.ini");
}

std::optional<SavedWindowRect> WindowGeometryStore::read() const
{
    if (path_.isEmpty())
        return std::nullopt;
    if (!QFileInfo(path_).isFile())
        return std::nullopt;
    const QSettings ini(path_, QSettings::IniFormat);
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        const QVariant raw = ini.value(QLatin1String(kKeys[i]));
        // A value with a comma reads back as a list, which the profile functions would not cut.
        const std::optional<int> value = raw.typeId() == QMetaType::QStringList
            ? parseProfileInteger(raw.toStringList().join(u','))
            : parseProfileInteger(raw.toString());
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    return SavedWindowRect {values[0], values[1], values[2], values[3]};
}

void WindowGeometryStore::write(const QRect &outer) const
{
    if (path_.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path_).path());
    QSettings ini(path_, QSettings::IniFormat);
    ini.setValue(QLatin1String(kKeys[0]), outer.left());
    ini.setValue(QLatin1String(kKeys[1]), outer.top());
    // QRect::right() would be one less than this sum. With left 10 and width 384 the stored edge
    // is 394, and restoredWindowRect() gets 384 back by subtraction.
    ini.setValue(QLatin1String(kKeys[2]), outer.left() + outer.width());
    ini.setValue(QLatin1String(kKeys[3]), outer.top() + outer.height());
    ini.sync();
}

std::optional<int> parseProfileInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const qsizetype digitsStart = i;
    qint64 value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        // Checking after each digit keeps the 64-bit value from overflowing on long input. The
        // limit is one above the largest int so that 2147483648 survives until the sign is
        // applied: it is valid only with a minus.
        value = value * 10 + (text[i].unicode() - u'0');
        // A number past the integer range is no position anyone saved.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
        ++i;
    }
    if (i == digitsStart)
        return std::nullopt;
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(value);
}

QRect freshWindowRect(const QSize &size, const QRect &workArea)
{
    if (workArea.isEmpty())
        return QRect(QPoint(0, 0), size);
    const int height = qMin(size.height(), workArea.height());
    // A window wider than the work area would get a negative offset here, so qMax holds it at the
    // left edge.
    return QRect(qMax(workArea.left(), workArea.left() + (workArea.width() - size.width()) / 2),
        workArea.top() + (workArea.height() - height) / 2, size.width(), height);
}

std::optional<QRect> restoredWindowRect(const SavedWindowRect &saved, const QSize &fixedSize,
    const QList<ScreenArea> &screens, const QRect &primaryWorkArea)
{
    // The edges may be any int values, so their difference is taken in 64 bits, where it cannot
    // overflow.
    const qint64 savedWidth = qint64(saved.right) - saved.left;
    const qint64 savedHeight = qint64(saved.bottom) - saved.top;
    if (savedWidth < kMinimumSavedSize || savedHeight < kMinimumSavedSize)
        return std::nullopt;
    const int width = fixedSize.width();
    const int height = int(qMin<qint64>(qMax<qint64>(savedHeight, fixedSize.height()), 1 << 20));
    QRect rect(saved.left, saved.top, width, height);
    QRect area;
    qint64 overlap = 0;
    for (const ScreenArea &screen : screens) {
        const QRect common = screen.geometry.intersected(rect);
        // The strict comparison keeps the earlier screen in the list when two overlap the window
        // equally.
        if (!common.isEmpty() && qint64(common.width()) * common.height() > overlap) {
            overlap = qint64(common.width()) * common.height();
            area = screen.available;
        }
    }
    if (overlap == 0) {
        area = primaryWorkArea;
        // Integer division truncates toward zero, as the centring always did.
        rect.moveTo(primaryWorkArea.left() + (primaryWorkArea.width() - width) / 2,
            primaryWorkArea.top() + (primaryWorkArea.height() - height) / 2);
    }
    if (area.isEmpty())
        return rect;
    // The work area's height bounds the window even below the least height: the window's least
    // height on a short screen is that screen's work area (windowMinimumHeight).
    rect.setHeight(qMin(rect.height(), area.height()));
    // Left and top edges win where the work area is narrower than the fixed width.
    rect.moveLeft(qMax(area.left(), qMin(rect.left(), area.left() + area.width() - width)));
    // The inner qMin pulls the window up until its bottom fits, and the outer qMax keeps the top
    // edge inside. With an area from 40, 1040 high, a window 620 high saved at 700 moves to 460.
    rect.moveTop(qMax(area.top(), qMin(rect.top(), area.top() + area.height() - rect.height())));
    return rect;
}

} // namespace mirvo
