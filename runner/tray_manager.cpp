#include "runner/tray_manager.h"

#include "runner/main_window.h"

#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace mirvo {

namespace {

void fillMenu(QMenu *menu, const QList<TrayMenuItem> &items, TrayManager *tray)
{
    for (const TrayMenuItem &item : items) {
        switch (item.kind) {
        case TrayMenuItem::Kind::Separator:
            menu->addSeparator();
            break;
        case TrayMenuItem::Kind::Submenu:
            fillMenu(menu->addMenu(item.text), item.children, tray);
            break;
        case TrayMenuItem::Kind::Action: {
            QAction *action = menu->addAction(item.text);
            action->setEnabled(item.enabled);
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            const int id = item.id;
            QObject::connect(action, &QAction::triggered, tray, [tray, id] { tray->choose(id); });
            break;
        }
        }
    }
}

// Read as PNG and nothing else: an icon made from a file name, like any reader left to detect
// the format, first asks every image plugin whether it reads the file, which loads all of them.
QIcon pngIcon(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

} // namespace

TrayManager::TrayManager(QObject *parent)
    : QObject(parent)
    , disconnectedIcon_(pngIcon(QStringLiteral(":/mirvo/tray_disconnected.png")))
    , connectedIcon_(pngIcon(QStringLiteral(":/mirvo/tray_connected.png")))
{
}

TrayManager::~TrayManager() = default;

void TrayManager::attach(MainWindow *window)
{
    window_ = window;
    addIcon();
}

void TrayManager::addIcon()
{
    if (!window_ || iconAdded_)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        menu_ = std::make_unique<QMenu>();
        // Filled just before it opens, so it always reflects the latest state.
        connect(menu_.get(), &QMenu::aboutToShow, this, &TrayManager::refillMenu);
        refillMenu();
        icon_->setContextMenu(menu_.get());
        icon_->setToolTip(QStringLiteral("MirvoVPN"));
        connect(icon_.get(), &QSystemTrayIcon::activated, this, &TrayManager::onActivated);
    }
    icon_->setIcon(iconForState());
    icon_->show();
    iconAdded_ = icon_->isVisible();
}

void TrayManager::dispose()
{
    if (icon_ && iconAdded_) {
        icon_->hide();
        iconAdded_ = false;
    }
    window_ = nullptr;
}

void TrayManager::setState(const RunnerTrayState &state)
{
    // The tunnel flag goes through its setter, which swaps the icon when it changed.
    const bool wasRunning = state_.tunnelRunning;
    state_ = state;
    state_.tunnelRunning = wasRunning;
    setTunnelRunning(state.tunnelRunning);
}

void TrayManager::setTunnelRunning(bool running)
{
    if (state_.tunnelRunning == running)
        return;
    state_.tunnelRunning = running;
    if (window_ && iconAdded_)
        icon_->setIcon(iconForState());
}

const QIcon &TrayManager::iconForState() const
{
    return state_.tunnelRunning && !connectedIcon_.isNull() ? connectedIcon_ : disconnectedIcon_;
}

bool TrayManager::windowVisible() const
{
    return window_ && window_->isVisible();
}

void TrayManager::setAlwaysOnTop(bool onTop)
{
    if (window_)
        window_->setAlwaysOnTop(onTop);
}

void TrayManager::showMainWindow()
{
    if (window_)
        window_->bringToFront();
}

void TrayManager::hideToTray()
{
    if (!window_)
        return;
    addIcon();
    // A desktop without a tray host would leave a hidden window out of everyone's reach: there
    // it goes to the task bar instead, and a second start brings it back either way.
    if (!iconAdded_) {
        window_->minimize();
        return;
    }
    window_->hide();
}

bool TrayManager::allowClose()
{
    if (exitOnClose())
        return true;
    addIcon();
    if (!window_ || !iconAdded_)
        return true;
    window_->hide();
    return false;
}

void TrayManager::minimizeWindow()
{
    if (window_)
        window_->minimize();
}

void TrayManager::closeWindow()
{
    if (window_)
        window_->postClose();
}

void TrayManager::forceRedraw()
{
    if (window_)
        window_->forceRedraw();
}

void TrayManager::requestExit()
{
    exitRequested_ = true;
    closeWindow();
}

TrayMenu TrayManager::currentMenu() const
{
    return buildTrayMenu(state_, windowVisible());
}

void TrayManager::refillMenu()
{
    menu_->clear();
    const TrayMenu menu = currentMenu();
    serverSubmenuShown_ = menu.serverSubmenuShown;
    fillMenu(menu_.get(), menu.items, this);
}

void TrayManager::choose(int id)
{
    const TrayChoice choice = trayChoiceFor(id, state_.currentServerIndex);
    switch (choice.kind) {
    case TrayChoice::Kind::Nothing:
        return;
    case TrayChoice::Kind::ToggleWindow:
        onDoubleClick();
        return;
    case TrayChoice::Kind::SendToApp:
        postTrayAction(choice.action);
        return;
    }
}

void TrayManager::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // One click shows or hides the window, as a desktop's tray expects. A double click begins
    // with that click (Trigger comes first), so it toggles once, not twice.
    if (reason == QSystemTrayIcon::Trigger)
        onDoubleClick();
}

void TrayManager::onDoubleClick()
{
    if (windowVisible())
        hideToTray();
    else
        showMainWindow();
}

void TrayManager::postTrayAction(const QString &action)
{
    if (!window_ || action.isEmpty())
        return;
    pending_ = action;
    QMetaObject::invokeMethod(this, &TrayManager::deliverPendingAction, Qt::QueuedConnection);
}

void TrayManager::deliverPendingAction()
{
    if (pending_.isEmpty() || !sendToApp_)
        return;
    sendToApp_(std::exchange(pending_, QString()));
}

} // namespace mirvo
