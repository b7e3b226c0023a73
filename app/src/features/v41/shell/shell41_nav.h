#pragma once

// Where the v4.1 screens are: the selected bottom tab and the sub-routes opened over it, the last
// one on top. One lives with the shell controller and is never reset; every change notifies once.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mirvo {

// The bottom tabs, in bar order.
enum class Tab41 { home, subscription, mode, support, settings };

// The sub-routes shown over a tab.
enum class Sub41 {
    advanced,
    servers,
    params,
    account,
    subscriptionTransfer,
    devices,
    billing,
    options,
    paymentHistory,
    topUp,
    windowsVpnApps,
    tvVpnApps,
    legacySupport,
    renew,
    speedtest,
};

QString tab41Name(Tab41 tab);
QString sub41Name(Sub41 sub);
// The bar title of a sub-route.
QString sub41Title(Sub41 sub, bool russian);
// The bar label of a tab.
QString tab41Label(Tab41 tab, bool russian);

class Shell41Nav : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int tab READ tabIndex NOTIFY changed)
    // The top sub-route, or -1 with an empty stack.
    Q_PROPERTY(int top READ topIndex NOTIFY changed)
    Q_PROPERTY(int depth READ depth NOTIFY changed)
    Q_PROPERTY(bool lastWasPop READ lastWasPop NOTIFY changed)
    // "tab:<name>" while the stack is empty, else "sub:<name of the top>".
    Q_PROPERTY(QString layerKey READ layerKey NOTIFY changed)

public:
    // The same values for QML, whose enum keys begin with a capital.
    enum Tab {
        Home = int(Tab41::home),
        Subscription = int(Tab41::subscription),
        Mode = int(Tab41::mode),
        Support = int(Tab41::support),
        Settings = int(Tab41::settings),
    };
    Q_ENUM(Tab)
    enum Sub {
        Advanced = int(Sub41::advanced),
        Servers = int(Sub41::servers),
        Params = int(Sub41::params),
        Account = int(Sub41::account),
        SubscriptionTransfer = int(Sub41::subscriptionTransfer),
        Devices = int(Sub41::devices),
        Billing = int(Sub41::billing),
        Options = int(Sub41::options),
        PaymentHistory = int(Sub41::paymentHistory),
        TopUp = int(Sub41::topUp),
        WindowsVpnApps = int(Sub41::windowsVpnApps),
        TvVpnApps = int(Sub41::tvVpnApps),
        LegacySupport = int(Sub41::legacySupport),
        Renew = int(Sub41::renew),
        Speedtest = int(Sub41::speedtest),
    };
    Q_ENUM(Sub)

    explicit Shell41Nav(QObject *parent = nullptr);

    Tab41 tab() const { return m_tab; }
    std::optional<Sub41> top() const;
    QList<Sub41> stack() const { return m_stack; }
    bool lastWasPop() const { return m_lastWasPop; }
    QString layerKey() const;
    // The shop answers true when it handled a back step itself; asked only for the renew page.
    std::function<bool()> backInterceptor;

    // Another tab, or the shown one with sub-routes open: that tab with none.
    void selectTab(Tab41 tab);
    // Nothing when the value is already on top.
    void push(Sub41 sub);
    // False, and nothing changes, with an empty stack.
    bool pop();
    // The tab with only the given sub-route over it.
    void openOn(Tab41 tab, Sub41 sub);
    // The account page shows: on top, or the Subscription tab itself.
    bool accountVisible() const;
    // The transfer page over the shown tab, for a link to be typed or pasted into its field.
    void openLinkField();
    // True once after openLinkField and before any other move: the transfer page's link field
    // then takes the keyboard focus as it is shown.
    Q_INVOKABLE bool takeLinkField();

    // The window's back request (Escape, Alt+Left, the mouse's back button): true when the
    // screens took it; false on Home with nothing open, where it is the window's.
    Q_INVOKABLE bool back();

    // For QML.
    int tabIndex() const { return int(m_tab); }
    int topIndex() const;
    int depth() const { return int(m_stack.size()); }
    Q_INVOKABLE void select(int tab) { selectTab(Tab41(tab)); }
    Q_INVOKABLE void open(int sub) { push(Sub41(sub)); }
    Q_INVOKABLE bool close() { return pop(); }
    Q_INVOKABLE QString title(int sub, bool russian) const { return sub41Title(Sub41(sub), russian); }
    Q_INVOKABLE QString tabLabel(int tab, bool russian) const { return tab41Label(Tab41(tab), russian); }

signals:
    void changed();

private:
    Tab41 m_tab = Tab41::home;
    QList<Sub41> m_stack;
    bool m_lastWasPop = false;
    bool m_linkFieldWanted = false;
};

// The older support page shows: on top, or the Support tab itself.
bool support41ScreenVisible(const Shell41Nav &nav);
// The automatic mode's poll runs for this screen: Home, bare or with the server list on top.
bool auto41PollScreenVisible(const Shell41Nav &nav);
// The old tab numbers of navigation links: 0 Home, 1 Settings, 2 Subscription; any other the
// older support page over the Support tab when signed in, else Settings.
void openLegacyTab41(Shell41Nav &nav, int oldTab, bool signedIn);

} // namespace mirvo
