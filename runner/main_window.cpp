/*
 * Gives the window its fixed-width frameless form and runs its moves, resizes, closing and saved
 * place. Its events pass eventFilter() first, which sorts a press with windowHitTest() and asks
 * the window system to run the drag. When that is refused, the drag members set by the press steer
 * the mouse moves until the release. Height limits come from minimumHeight() and are applied by
 * fitToScreen() at construction and whenever the screen or its work area changes. The geometry is
 * saved once moves pause, after a manual drag, on close and at destruction.
 */
#include "runner/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QScreen>

namespace mirvo {

namespace {

// One flag for the whole process, as its setter is static; eventFilter() reads it at each press or
// hover, so a change counts from the next mouse event.
bool g_pageTitleRowShown = false;

// Qt's own bound of a window's size (QWINDOWSIZE_MAX of the private headers).
constexpr int kMaxWindowExtent = (1 << 24) - 1;

// The user's move or resize has ended once the window stood still this long.
constexpr int kSettleMs = 500;

} // namespace

// The edge bands are tested before the caption, so resizing wins over dragging across the full
// width, caption buttons included. In a window of 384 by 620, y from 612 is the bottom edge, y
// from 0 to below 8 the top edge, and y from 8 to below 32 the caption while x is under 252 (384 -
// 132); the rest is the page's. With the title row the caption reaches to 73.
WindowHitZone windowHitTest(QPointF pos, QSizeF size, bool pageTitleRowShown)
{
    const qreal band = MainWindow::kResizeBand;
    if (pos.y() >= size.height() - band)
        return WindowHitZone::BottomEdge;
    if (pos.y() < band)
        return pos.y() < 0 ? WindowHitZone::Client : WindowHitZone::TopEdge;
    const int caption = MainWindow::kCaptionHeight + (pageTitleRowShown ? MainWindow::kPageTitleRowHeight : 0);
    if (pos.y() >= caption || pos.x() < 0)
        return WindowHitZone::Client;
    return pos.x() < size.width() - MainWindow::kCaptionButtonsWidth ? WindowHitZone::Caption
                                                                      : WindowHitZone::Client;
}

int windowMinimumHeight(int availableHeight)
{
    return availableHeight > 0 ? qMin(MainWindow::kMinimumHeight, availableHeight) : MainWindow::kMinimumHeight;
}

MainWindow::MainWindow(QQuickWindow *window, WindowGeometryStore geometry, QObject *parent)
    : QObject(parent), window_(window), geometry_(std::move(geometry))
{
    // Each move or resize of the shown window restarts this one-shot timer, so a drag of many
    // events ends in one write.
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(kSettleMs);
    connect(&saveTimer_, &QTimer::timeout, this, &MainWindow::saveGeometry);
    applyChrome();
    connect(window_, &QWindow::screenChanged, this, &MainWindow::fitToScreen);
    window_->installEventFilter(this);
    // There is no maximised form of a fixed-width window.
    connect(window_, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (state == Qt::WindowMaximized || state == Qt::WindowFullScreen)
            window_->showNormal();
    });
}

MainWindow::~MainWindow()
{
    // window_ is a QPointer and is null when the window was destroyed first; then nothing is left
    // to unhook or save.
    if (window_) {
        window_->removeEventFilter(this);
        saveGeometry();
    }
}

void MainWindow::setPageTitleRowShown(bool shown)
{
    g_pageTitleRowShown = shown;
}

bool MainWindow::pageTitleRowShown()
{
    return g_pageTitleRowShown;
}

int MainWindow::minimumHeight() const
{
    const QScreen *screen = window_->screen();
    return windowMinimumHeight(screen ? screen->availableGeometry().height() : 0);
}

void MainWindow::applyChrome()
{
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    window_->setMaximumSize(QSize(kFixedWidth, kMaxWindowExtent));
    fitToScreen();
}

void MainWindow::fitToScreen()
{
    // The old connection goes before a new one is made; otherwise each run would add one more, and
    // a single work-area change would call this several times.
    QObject::disconnect(screenWatch_);
    if (QScreen *screen = window_->screen())
        screenWatch_ = connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen);
    const int least = minimumHeight();
    window_->setMinimumSize(QSize(kFixedWidth, least));
    // A window taller than the work area is shortened to it, never below the least height.
    const QScreen *screen = window_->screen();
    // Room is never less than the least height, as qBound needs its limits in order. With a work
    // area 500 high both are 500, and a window of 700 shrinks to 500.
    const int room = screen ? qMax(least, screen->availableGeometry().height()) : kMaxWindowExtent;
    window_->resize(kFixedWidth, qBound(least, window_->height(), room));
    // Without a window manager to keep it in the work area, a window as tall as the work area but
    // placed below its top would hang its tab bar off the screen's bottom.
    if (screen) {
        const QRect area = screen->availableGeometry();
        // QRect::bottom() is the last row inside, hence the + 1. In a work area with rows 30 to
        // 799, a window 620 high at y 300 would end at 920, so it moves up to 180.
        if (window_->y() + window_->height() > area.bottom() + 1)
            window_->setY(qMax(area.top(), area.bottom() + 1 - window_->height()));
    }
}

bool MainWindow::isVisible() const
{
    return window_->isVisible();
}

void MainWindow::bringToFront()
{
    if (window_->windowStates() & Qt::WindowMinimized)
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->requestActivate();
}

void MainWindow::hide()
{
    window_->hide();
}

void MainWindow::minimize()
{
    window_->showMinimized();
}

void MainWindow::postClose()
{
    QMetaObject::invokeMethod(window_, &QWindow::close, Qt::QueuedConnection);
}

void MainWindow::setAlwaysOnTop(bool onTop)
{
    const bool visible = window_->isVisible();
    window_->setFlag(Qt::WindowStaysOnTopHint, onTop);
    // Changing the flags of a shown window may unmap it on some platforms.
    if (visible && !window_->isVisible())
        window_->show();
}

void MainWindow::forceRedraw()
{
    window_->update();
}

void MainWindow::restoreGeometry()
{
    const std::optional<SavedWindowRect> saved = geometry_.read();
    if (!saved) {
        // A first start: inside the work area, not at the screen's corner under a top panel.
        const QScreen *screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        window_->setGeometry(freshWindowRect(window_->size(), screen ? screen->availableGeometry() : QRect()));
        return;
    }
    QList<ScreenArea> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append({screen->geometry(), screen->availableGeometry()});
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QRect workArea = primary ? primary->availableGeometry() : QRect();
    const std::optional<QRect> rect
        = restoredWindowRect(*saved, QSize(kFixedWidth, minimumHeight()), screens, workArea);
    if (rect)
        window_->setGeometry(*rect);
}

void MainWindow::saveGeometry()
{
    saveTimer_.stop();
    // The geometry in these states is not the one to come back to, so the last one written is
    // kept.
    if (window_->windowStates() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    geometry_.write(window_->geometry());
}

// hoverZone_ keeps the last zone, so the cursor is changed only when the pointer enters or leaves
// the edge bands, not at every move.
void MainWindow::updateHoverCursor(WindowHitZone zone)
{
    const bool edge = zone == WindowHitZone::TopEdge || zone == WindowHitZone::BottomEdge;
    const bool wasEdge = hoverZone_ == WindowHitZone::TopEdge || hoverZone_ == WindowHitZone::BottomEdge;
    hoverZone_ = zone;
    if (edge && !wasEdge)
        window_->setCursor(Qt::SizeVerCursor);
    else if (!edge && wasEdge)
        window_->unsetCursor();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Close: {
        // Without a handler the close goes through. A refusal does two things: ignore() keeps the
        // window open, and returning true keeps the event from the window itself.
        if (closeHandler_ && !closeHandler_()) {
            event->ignore();
            return true;
        }
        saveGeometry();
        emit closed();
        return false;
    }
    case QEvent::Resize:
        // Window systems without a window manager honour no size hints: hold the width here.
        if (window_->width() != kFixedWidth || window_->height() < minimumHeight()) {
            // Queued so that the window is not resized from within its own resize event; by the
            // time this runs the window may be gone, hence the second check.
            QMetaObject::invokeMethod(this, [this] {
                if (window_)
                    window_->resize(kFixedWidth, qMax(window_->height(), minimumHeight()));
            }, Qt::QueuedConnection);
        }
        [[fallthrough]];
    case QEvent::Move:
        if (window_->isVisible())
            saveTimer_.start();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const WindowHitZone zone = windowHitTest(mouse->position(), window_->size(), g_pageTitleRowShown);
        if (zone == WindowHitZone::Client)
            return false;
        // A double click on the caption would maximise a framed window; this one has no such form.
        if (event->type() == QEvent::MouseButtonDblClick || mouse->button() != Qt::LeftButton)
            return true;
        const bool started = zone == WindowHitZone::Caption ? window_->startSystemMove()
                                                            : window_->startSystemResize(
                                                                zone == WindowHitZone::TopEdge ? Qt::TopEdge
                                                                                               : Qt::BottomEdge);
        // The window system did not take the drag, so its start is noted here. Global coordinates
        // are used because positions relative to the window shift as it moves.
        if (!started) {
            dragZone_ = zone;
            dragStart_ = mouse->globalPosition();
            dragStartGeometry_ = window_->geometry();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (dragZone_ == WindowHitZone::Client) {
            if (mouse->buttons() == Qt::NoButton)
                updateHoverCursor(windowHitTest(mouse->position(), window_->size(), g_pageTitleRowShown));
            return false;
        }
        // Measured from the press, not from the previous move, so rounding errors do not add up.
        const QPoint delta = (mouse->globalPosition() - dragStart_).toPoint();
        QRect next = dragStartGeometry_;
        if (dragZone_ == WindowHitZone::Caption) {
            next.moveTopLeft(dragStartGeometry_.topLeft() + delta);
        } else if (dragZone_ == WindowHitZone::TopEdge) {
            // setTop() leaves the bottom where it is. With the bottom row at 819 and a least
            // height of 620, the top stops at 200, since rows 200 to 819 are 620.
            next.setTop(qMin(dragStartGeometry_.top() + delta.y(), dragStartGeometry_.bottom() - minimumHeight() + 1));
        } else {
            next.setHeight(qMax(dragStartGeometry_.height() + delta.y(), minimumHeight()));
        }
        window_->setGeometry(next);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Client here means that no manual drag is running, so the release goes on to the window.
        if (dragZone_ == WindowHitZone::Client)
            return false;
        dragZone_ = WindowHitZone::Client;
        saveGeometry();
        return true;
    default:
        return false;
    }
}

} // namespace mirvo
