/*
 * Backs the desktop window's frame: it derives the bar and button colours from the theme, posts
 * window commands and the title row's layout to the native shell, and caps the content column's
 * width. The navigator state turns pushes, pops and replacements into a signal telling whether a
 * sub-route is open. The scope item takes over Tab and Shift+Tab while focus is inside it, moving
 * through its tab stops by their attached order.
 */
#include "ui/desktop_window_chrome.h"

#include "l10n/app_l10n.h"
#include "native/windows_shell.h"
#include "ui/theme41.h"
#include "ui/window_event_watch.h"

#include <QKeyEvent>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace mirvo {

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kCloseHover = 0xFFE81123;

} // namespace

DesktopChromeColors desktopChromeColors(bool dark, std::optional<QColor> bar)
{
    // An invalid colour counts as none given, so a bar colour that was never set falls back to the
    // theme's own.
    return {
        .bar = bar && bar->isValid() ? *bar : QColor::fromRgba(dark ? 0xFF1C1F24 : 0xFFF3F3F3),
        .divider = withAlpha(dark ? kWhite : kBlack, 0.08),
        .statusText = dark ? withAlpha(kWhite, 0.72) : withAlpha(kBlack, 0.65),
        .title = dark ? QColor::fromRgba(kWhite) : withAlpha(kBlack, 0.87),
        .hoverFill = dark ? withAlpha(kWhite, 0.08) : withAlpha(kBlack, 0.06),
        .captionIcon = dark ? QColor::fromRgba(kWhite) : withAlpha(kBlack, 0.87),
    };
}

QColor captionButtonFill(bool dark, bool close, bool hovered)
{
    if (!hovered)
        return Qt::transparent;
    // The close button's hover colour is the same in both themes; the other buttons share the
    // chrome's hover fill, which does not depend on the bar colour.
    return close ? QColor::fromRgba(kCloseHover) : desktopChromeColors(dark).hoverFill;
}

QColor chromeIconButtonFill(bool dark, bool hovered)
{
    return hovered ? desktopChromeColors(dark).hoverFill : QColor(Qt::transparent);
}

QColor chromeIconColor(bool dark, bool active, const QColor &primary)
{
    if (active)
        return primary;
    return dark ? withAlpha(kWhite, 0.85) : withAlpha(kBlack, 0.87);
}

std::optional<double> desktop41ColumnWidth(double availableWidth, double availableHeight)
{
    // An unbounded or NaN size gives no column width; columnWidth then hands back the width it was
    // given.
    if (!std::isfinite(availableWidth) || !std::isfinite(availableHeight))
        return std::nullopt;
    return std::min(availableWidth, kDesktop41MaxWidth);
}

bool desktopNavTouchesFirstRoute(int routeIndex, std::optional<int> previousIndex)
{
    // An absent previous index compares unequal to 0, so it does not count as the first route.
    return routeIndex == 0 || previousIndex == 0;
}

DesktopWindowChromeState::DesktopWindowChromeState(QObject *parent) : QObject(parent) { }

void DesktopWindowChromeState::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit colorsChanged();
}

void DesktopWindowChromeState::setBarColorGiven(const QColor &color)
{
    if (color == m_barGiven)
        return;
    m_barGiven = color;
    emit colorsChanged();
}

void DesktopWindowChromeState::setShowPageTitleRow(bool show)
{
    if (show == m_showPageTitleRow)
        return;
    m_showPageTitleRow = show;
    // While QML is still assigning the initial properties nothing is posted; componentComplete
    // sends the settled value once.
    if (m_complete)
        syncNativeChromeLayout();
    emit showPageTitleRowChanged();
}

void DesktopWindowChromeState::componentComplete()
{
    m_complete = true;
    // Sent even if the value was never changed, so the native side learns the default too.
    syncNativeChromeLayout();
    emit showPageTitleRowChanged();
}

void DesktopWindowChromeState::syncNativeChromeLayout()
{
    WindowsShell::instance().post(QStringLiteral("setWindowChromeLayout"),
        QVariantMap {{QStringLiteral("showPageTitleRow"), m_showPageTitleRow}});
}

DesktopChromeColors DesktopWindowChromeState::colors() const
{
    return desktopChromeColors(m_dark, m_barGiven);
}

QString DesktopWindowChromeState::pinTooltip() const
{
    return AppL10n::of()->windowAlwaysOnTop();
}

QString DesktopWindowChromeState::minimizeTooltip() const
{
    return AppL10n::of()->windowMinimize();
}

QString DesktopWindowChromeState::closeTooltip() const
{
    return AppL10n::of()->windowClose();
}

QString DesktopWindowChromeState::pinIcon(bool alwaysOnTop) const
{
    return alwaysOnTop ? QStringLiteral("filled_push_pin") : QStringLiteral("outlined_push_pin");
}

void DesktopWindowChromeState::minimizeWindow()
{
    WindowsShell::instance().post(QStringLiteral("minimizeWindow"));
}

void DesktopWindowChromeState::closeWindow()
{
    WindowsShell::instance().post(QStringLiteral("closeWindow"));
}

DesktopShellNavigatorState::DesktopShellNavigatorState(QObject *parent) : QObject(parent) { }

void DesktopShellNavigatorState::setDepth(int depth)
{
    if (depth == m_depth)
        return;
    m_depth = depth;
    emit depthChanged();
}

void DesktopShellNavigatorState::firstFrame()
{
    syncSubRouteOpen();
}

void DesktopShellNavigatorState::didPush(int depthBefore)
{
    // The pushed route stands at depthBefore, the one it covers just below it.
    const std::optional<int> previous = depthBefore > 0 ? std::optional<int>(depthBefore - 1) : std::nullopt;
    // A push from depth 1 puts route 1 over route 0 and reports; a push from depth 2 covers route
    // 1, leaves a sub-route open as before, and stays silent.
    if (desktopNavTouchesFirstRoute(depthBefore, previous))
        syncSubRouteOpen();
}

void DesktopShellNavigatorState::didPop(int depthBefore)
{
    // The popped route stood at depthBefore - 1 and uncovers the one below it.
    const int route = depthBefore - 1;
    const std::optional<int> previous = route > 0 ? std::optional<int>(route - 1) : std::nullopt;
    // A pop from depth 2 removes route 1, uncovers route 0 and reports; a pop from depth 3
    // uncovers route 1 and does not.
    if (desktopNavTouchesFirstRoute(route, previous))
        syncSubRouteOpen();
}

void DesktopShellNavigatorState::didReplace()
{
    syncSubRouteOpen();
}

void DesktopShellNavigatorState::syncSubRouteOpen()
{
    // Reads m_depth rather than the depthBefore given to didPush and didPop, so setDepth must
    // already have stored the new depth when they are called, or the old state is reported.
    emit subRouteOpen(m_depth > 1);
}

Desktop41Order::Desktop41Order(QObject *parent) : QObject(parent) { }

Desktop41Order *Desktop41Order::qmlAttachedProperties(QObject *object)
{
    // The attached object is a child of the item it describes and is deleted with it.
    return new Desktop41Order(object);
}

void Desktop41Order::setOrder(double order)
{
    // m_set lets a first assignment through even when it equals the initial order, since having an
    // order at all changes the item's place in tabOrder.
    if (m_set && order == m_order)
        return;
    m_order = order;
    m_set = true;
    emit orderChanged();
}

Desktop41Scope::Desktop41Scope(QQuickItem *parent) : QQuickItem(parent) { }

Desktop41Scope::~Desktop41Scope()
{
    watchWindowEvents(m_window, nullptr, this);
}

void Desktop41Scope::itemChange(ItemChange change, const ItemChangeData &data)
{
    // The window is null when the item leaves its scene, so the watch follows the item from window
    // to window.
    if (change == ItemSceneChange)
        watchWindowEvents(m_window, data.window, this);
    QQuickItem::itemChange(change, data);
}

QList<QQuickItem *> Desktop41Scope::tabOrder() const
{
    struct Entry {
        QQuickItem *item;
        bool ordered;
        double order;
        int place;
    };
    std::vector<Entry> entries;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            // Skips the whole subtree: nothing below a hidden or disabled item can be a tab stop.
            if (!child->isVisible() || !child->isEnabled())
                continue;
            if (child->activeFocusOnTab()) {
                // The false argument avoids creating an attached object for items that never
                // declared an order.
                const auto *attached
                    = qobject_cast<Desktop41Order *>(qmlAttachedPropertiesObject<Desktop41Order>(child, false));
                const bool ordered = attached && attached->isSet();
                entries.push_back({child, ordered, ordered ? attached->order() : 0.0, int(entries.size())});
            }
            // Tab stops are searched too, so a stop nested in another comes after it in walk
            // order.
            walk(child);
        }
    };
    walk(const_cast<Desktop41Scope *>(this));
    // Ordered items come first, by rising order, then the rest in walk order: orders 2, none, 1
    // become 1, 2, none. The stable sort keeps items of equal order in walk order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.ordered != b.ordered)
            return a.ordered;
        return a.ordered ? a.order < b.order : a.place < b.place;
    });
    QList<QQuickItem *> items;
    for (const Entry &entry : entries)
        items.append(entry.item);
    return items;
}

bool Desktop41Scope::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_window) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier; both mean backwards.
        const bool back
            = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && key->modifiers() & Qt::ShiftModifier);
        QQuickItem *focused = m_window->activeFocusItem();
        if ((key->key() == Qt::Key_Tab || back) && focused && (focused == this || isAncestorOf(focused))) {
            const QList<QQuickItem *> order = tabOrder();
            // Without any tab stop the key goes on to the usual handling.
            if (!order.isEmpty()) {
                const qsizetype at = order.indexOf(focused);
                const qsizetype n = order.size();
                // Wraps at both ends: with three stops, forward from 2 gives 0, and back from 0
                // gives (0 + 2) % 3 = 2. Adding n - 1 instead of subtracting 1 keeps the remainder
                // from going negative. Focus on an item outside the list enters at the first stop,
                // or at the last when going back.
                const qsizetype next = at < 0 ? (back ? n - 1 : 0) : (at + (back ? n - 1 : 1)) % n;
                order[next]->forceActiveFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                // Consumes the key, so Qt's own tab handling does not move the focus a second
                // time.
                return true;
            }
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

bool Desktop41Scope::of(const QQuickItem *item)
{
    // Starts at the parent, so a scope does not count as inside itself; a null item gives false.
    for (const QQuickItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem()) {
        if (qobject_cast<const Desktop41Scope *>(p))
            return true;
    }
    return false;
}

Desktop41Layout::Desktop41Layout(QObject *parent) : QObject(parent) { }

double Desktop41Layout::columnWidth(double width, double height) const
{
    return desktop41ColumnWidth(width, height).value_or(width);
}

} // namespace mirvo
