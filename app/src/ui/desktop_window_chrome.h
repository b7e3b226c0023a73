#pragma once

// The frame the app draws around its pages in the frameless desktop window: the 32 px bar with
// status, pin and caption buttons, the optional 40 px page title row, the nested navigator, and
// the narrow centred column of the v4.1 layout. The QML elements (kit/DesktopWindowChrome.qml and
// friends) take every colour and decision from here.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

struct DesktopChromeColors {
    QColor bar;
    QColor divider;
    QColor statusText;
    QColor title;
    QColor hoverFill;
    QColor captionIcon;
};

DesktopChromeColors desktopChromeColors(bool dark, std::optional<QColor> bar = std::nullopt);
// Fill of a caption button (minimise or close) and of the pin button.
QColor captionButtonFill(bool dark, bool close, bool hovered);
QColor chromeIconButtonFill(bool dark, bool hovered);
QColor chromeIconColor(bool dark, bool active, const QColor &primary);

// Width of the v4.1 column in an area of the given size: at most 430, and nothing when an axis
// is unbounded (non-finite), where the content is shown as it is and is not desktop layout.
std::optional<double> desktop41ColumnWidth(double availableWidth, double availableHeight);
inline constexpr double kDesktop41MaxWidth = 430;

// Whether a navigation event of the nested navigator changes whether a page is pushed above the
// home page: only when the route, or the route it uncovers or covers, is the first one.
bool desktopNavTouchesFirstRoute(int routeIndex, std::optional<int> previousIndex);

// The state of one chrome: its colours, and the layout message to the runner at creation and
// whenever the page title row is turned on or off.
class DesktopWindowChromeState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY colorsChanged)
    // An invalid colour means none given.
    Q_PROPERTY(QColor barColorGiven READ barColorGiven WRITE setBarColorGiven NOTIFY colorsChanged)
    Q_PROPERTY(bool showPageTitleRow READ showPageTitleRow WRITE setShowPageTitleRow NOTIFY showPageTitleRowChanged)
    Q_PROPERTY(QColor barColor READ barColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor dividerColor READ dividerColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor statusTextColor READ statusTextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor titleColor READ titleColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor captionIconColor READ captionIconColor NOTIFY colorsChanged)
    Q_PROPERTY(QString pinTooltip READ pinTooltip CONSTANT)
    Q_PROPERTY(QString minimizeTooltip READ minimizeTooltip CONSTANT)
    Q_PROPERTY(QString closeTooltip READ closeTooltip CONSTANT)

public:
    explicit DesktopWindowChromeState(QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor barColorGiven() const { return m_barGiven; }
    void setBarColorGiven(const QColor &color);
    bool showPageTitleRow() const { return m_showPageTitleRow; }
    void setShowPageTitleRow(bool show);

    QColor barColor() const { return colors().bar; }
    QColor dividerColor() const { return colors().divider; }
    QColor statusTextColor() const { return colors().statusText; }
    QColor titleColor() const { return colors().title; }
    QColor captionIconColor() const { return colors().captionIcon; }
    QString pinTooltip() const;
    QString minimizeTooltip() const;
    QString closeTooltip() const;

    // The buttons' colours for the theme `dark`. It is handed in rather than read here: a binding
    // calling these follows only what it reads itself, and must follow a change of theme.
    Q_INVOKABLE QColor captionFill(bool dark, bool close, bool hovered) const
    {
        return captionButtonFill(dark, close, hovered);
    }
    Q_INVOKABLE QColor iconButtonFill(bool dark, bool hovered) const { return chromeIconButtonFill(dark, hovered); }
    Q_INVOKABLE QColor iconColor(bool dark, bool active, const QColor &primary) const
    {
        return chromeIconColor(dark, active, primary);
    }
    // The pin: the icon for its state, and the value the change callback gets.
    Q_INVOKABLE QString pinIcon(bool alwaysOnTop) const;
    Q_INVOKABLE bool pinToggled(bool alwaysOnTop) const { return !alwaysOnTop; }

    Q_INVOKABLE void minimizeWindow();
    Q_INVOKABLE void closeWindow();

    void classBegin() override { }
    void componentComplete() override;

signals:
    void colorsChanged();
    void showPageTitleRowChanged();

private:
    DesktopChromeColors colors() const;
    void syncNativeChromeLayout();

    bool m_dark = false;
    QColor m_barGiven;
    bool m_showPageTitleRow = false;
    bool m_complete = false;
};

// The nested navigator's report of whether a page is pushed above its home page. The QML
// navigator tells it about each push, pop, removal and replacement with the stack depths.
class DesktopShellNavigatorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int depth READ depth WRITE setDepth NOTIFY depthChanged)

public:
    explicit DesktopShellNavigatorState(QObject *parent = nullptr);

    int depth() const { return m_depth; }
    void setDepth(int depth);

    Q_INVOKABLE void firstFrame();
    Q_INVOKABLE void didPush(int depthBefore);
    Q_INVOKABLE void didPop(int depthBefore);
    Q_INVOKABLE void didReplace();

signals:
    void depthChanged();
    // The sub-route callback: true when the navigator can go back.
    void subRouteOpen(bool open);

private:
    void syncSubRouteOpen();

    int m_depth = 0;
};

// The explicit keyboard order of a control in the desktop layout: `Desktop41Order.order: 1`.
// Lower numbers come first on Tab; controls without one follow in their place in the tree.
class Desktop41Order : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached only: Desktop41Order.order")
    QML_ATTACHED(mirvo::Desktop41Order)
    Q_PROPERTY(double order READ order WRITE setOrder NOTIFY orderChanged)

public:
    explicit Desktop41Order(QObject *parent = nullptr);
    static Desktop41Order *qmlAttachedProperties(QObject *object);

    double order() const { return m_order; }
    void setOrder(double order);
    bool isSet() const { return m_set; }

signals:
    void orderChanged();

private:
    double m_order = 0;
    bool m_set = false;
};

// Marks its subtree as the desktop v4.1 layout, where Tab follows Desktop41Order.
class Desktop41Scope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit Desktop41Scope(QQuickItem *parent = nullptr);
    ~Desktop41Scope() override;
    // Whether a Desktop41Scope stands above the item.
    static bool of(const QQuickItem *item);
    Q_INVOKABLE static bool isDesktop(QQuickItem *item) { return of(item); }
    // The controls Tab visits inside the scope, in order.
    QList<QQuickItem *> tabOrder() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    QPointer<QQuickWindow> m_window;
};

// The column width of Desktop41Column.qml.
class Desktop41Layout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Desktop41Layout(QObject *parent = nullptr);
    Q_INVOKABLE double columnWidth(double width, double height) const;
};

} // namespace mirvo
