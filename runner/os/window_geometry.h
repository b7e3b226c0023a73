#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace mirvo {

// The outer window rectangle as saved: edges in the desktop's logical pixels.
struct SavedWindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where the user left the main window, kept in "MirvoVPN/window_geometry.ini" of the user's
// config folder, section "Window", keys "Left", "Top", "Right", "Bottom".
class WindowGeometryStore {
public:
    explicit WindowGeometryStore(QString iniPath = defaultPath());

    // The file in the user's config folder; empty when that folder is unknown.
    static QString defaultPath();

    const QString &path() const { return path_; }

    // None when the file, the section or any key is missing or not a number.
    std::optional<SavedWindowRect> read() const;
    // Failures are silent: a lost position only costs the user a drag.
    void write(const QRect &outer) const;

private:
    QString path_;
};

// The key's text read as the profile functions read it: leading blanks, an optional sign, then
// digits up to the first other character. None without a leading number.
std::optional<int> parseProfileInteger(const QString &text);

// A screen as the window sees it: its whole rectangle and the work area its panels leave.
struct ScreenArea {
    QRect geometry;
    QRect available;
};

// Where a saved rectangle puts the window: the width is always `fixedSize`'s, the height at least
// `fixedSize`'s. None for a rectangle narrower or lower than 64 pixels. The window opens on the
// screen it overlaps most, or centred in the primary screen's work area when it touches none,
// and is then fitted into that work area: a geometry saved at another scale or on a larger screen
// is shortened and moved until the caption and the tab bar are on the screen.
std::optional<QRect> restoredWindowRect(const SavedWindowRect &saved, const QSize &fixedSize,
    const QList<ScreenArea> &screens, const QRect &primaryWorkArea);

// Where a window with nothing saved opens: centred in the work area, no higher than it, its
// top-left corner inside it (never under a top panel). `size` as it is without a work area.
QRect freshWindowRect(const QSize &size, const QRect &workArea);

} // namespace mirvo
