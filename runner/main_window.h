#pragma once

#include "runner/os/window_geometry.h"

#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QTimer>

#include <functional>

#include <QQuickWindow>

namespace mirvo {

// Where a press in the frameless window lands. The app draws its own title bar: the caption band
// left of the caption buttons drags the window, the top and bottom bands resize it; the width
// never changes.
enum class WindowHitZone { Client, Caption, TopEdge, BottomEdge };

// `pos` and `size` in the window's logical pixels.
WindowHitZone windowHitTest(QPointF pos, QSizeF size, bool pageTitleRowShown);

// The least height of the window on a screen whose work area is `availableHeight` high (logical
// pixels, 0 when unknown): the design's height where it fits, else the work area, so that a large
// scale factor never pushes the tab bar below the screen (the pages scroll in what is left).
int windowMinimumHeight(int availableHeight);

// The runner's main window: the engine's view made frameless, 384 wide and at least 620 high
// (less on a screen that has no room for it), dragged and resized through windowHitTest, hidden instead of closed while the close handler
// says so, and put back where the user left it.
class MainWindow : public QObject {
    Q_OBJECT

public:
    static constexpr int kFixedWidth = 384;
    static constexpr int kMinimumHeight = 620;
    static constexpr int kCaptionHeight = 32;
    static constexpr int kPageTitleRowHeight = 1 + 40;
    static constexpr int kCaptionButtonsWidth = 2 * 46 + 40;
    static constexpr int kResizeBand = 8;

    MainWindow(QQuickWindow *window, WindowGeometryStore geometry, QObject *parent = nullptr);
    // Saves the geometry once more, as the window goes away with the program.
    ~MainWindow() override;

    // The app shows a page-title row under the caption; the caption band then grows to 73.
    static void setPageTitleRowShown(bool shown);
    static bool pageTitleRowShown();

    QQuickWindow *window() const { return window_; }
    // kMinimumHeight, or the height of the work area of the window's screen when that is less.
    int minimumHeight() const;
    bool isVisible() const;

    // Shows the window (restoring it when minimised) and asks for the keyboard focus.
    void bringToFront();
    void hide();
    void minimize();
    // Asks the window to close as the user's close button would, after the current event.
    void postClose();
    void setAlwaysOnTop(bool onTop);
    void forceRedraw();

    // Asked on every close request; true lets the window close (the program then ends).
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }

    void restoreGeometry();
    void saveGeometry();

signals:
    // The window closed for good (the close handler allowed it): the program ends.
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyChrome();
    // Follows the screen the window is on: its minimum height, and a height that fits.
    void fitToScreen();
    void updateHoverCursor(WindowHitZone zone);

    QPointer<QQuickWindow> window_;
    WindowGeometryStore geometry_;
    std::function<bool()> closeHandler_;
    QTimer saveTimer_;

    // A move or resize the window system cannot run itself (no window manager) is done here.
    WindowHitZone dragZone_ = WindowHitZone::Client;
    QPointF dragStart_;
    QRect dragStartGeometry_;
    WindowHitZone hoverZone_ = WindowHitZone::Client;
    QMetaObject::Connection screenWatch_;
};

} // namespace mirvo
