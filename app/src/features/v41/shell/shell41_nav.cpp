/*
 * Holds the navigation state as one tab plus a stack of sub-routes, and turns tab taps, pushes,
 * back requests and old tab numbers into changes of it. Each move sets m_lastWasPop and
 * m_linkFieldWanted first, then the tab or stack, and emits changed() last, so a slot that reads
 * the getters sees the finished state. Two tables indexed by enum value supply the names for layer
 * keys and the texts for titles and labels, so their rows must keep the order of the enums.
 */
#include "features/v41/shell/shell41_nav.h"

#include <array>
#include <utility>

namespace mirvo {

namespace {

struct SubInfo {
    // Read through fromLatin1 and used in layer keys, while the two texts below go through
    // fromUtf8 and may hold any script.
    const char *name;
    const char *english;
    const char *russian;
};

// In Sub41 order.
constexpr std::array<SubInfo, 15> kSubs {{
    {"advanced", "For advanced users", "Для опытных"},
    {"servers", "Subscriptions and servers", "Подписки и серверы"},
    {"params", "Settings and core", "Параметры и ядро"},
    {"account", "Account, subscription and devices", "Аккаунт, подписка и устройства"},
    {"subscriptionTransfer", "Transfer subscription", "Передача подписки"},
    {"devices", "Devices", "Устройства"},
    {"billing", "Balance", "Баланс"},
    {"options", "Options", "Опции"},
    {"paymentHistory", "Payment history", "История платежей"},
    {"topUp", "Top up balance", "Пополнить баланс"},
    {"windowsVpnApps", "Apps", "Приложения"},
    {"tvVpnApps", "Apps", "Приложения"},
    {"legacySupport", "Support", "Поддержка"},
    {"renew", "Renew subscription", "Продление подписки"},
    {"speedtest", "Speed test", "Спидтест"},
}};

// In Tab41 order.
constexpr std::array<SubInfo, 5> kTabs {{
    {"home", "Home", "Главная"},
    {"subscription", "Subscription", "Подписка"},
    {"mode", "Mode", "Режим"},
    {"support", "Support", "Поддержка"},
    {"settings", "Settings", "Настройки"},
}};

const SubInfo &subInfo(Sub41 sub)
{
    // A negative number cast in from QML becomes a huge unsigned index, so one comparison covers
    // both ends; -1 or 15 reads row 0 instead of running past the array.
    const auto i = std::size_t(sub);
    return kSubs[i < kSubs.size() ? i : 0];
}

const SubInfo &tabInfo(Tab41 tab)
{
    const auto i = std::size_t(tab);
    return kTabs[i < kTabs.size() ? i : 0];
}

} // namespace

QString tab41Name(Tab41 tab) { return QString::fromLatin1(tabInfo(tab).name); }
QString sub41Name(Sub41 sub) { return QString::fromLatin1(subInfo(sub).name); }

QString sub41Title(Sub41 sub, bool russian)
{
    const SubInfo &info = subInfo(sub);
    return QString::fromUtf8(russian ? info.russian : info.english);
}

QString tab41Label(Tab41 tab, bool russian)
{
    const SubInfo &info = tabInfo(tab);
    return QString::fromUtf8(russian ? info.russian : info.english);
}

Shell41Nav::Shell41Nav(QObject *parent) : QObject(parent) { }

std::optional<Sub41> Shell41Nav::top() const
{
    if (m_stack.isEmpty())
        return std::nullopt;
    return m_stack.last();
}

int Shell41Nav::topIndex() const
{
    const std::optional<Sub41> sub = top();
    return sub ? int(*sub) : -1;
}

QString Shell41Nav::layerKey() const
{
    // The tab plays no part once a sub-route is open: servers over Home and servers over Settings
    // both give "sub:servers".
    const std::optional<Sub41> sub = top();
    return sub ? QStringLiteral("sub:") + sub41Name(*sub) : QStringLiteral("tab:") + tab41Name(m_tab);
}

void Shell41Nav::selectTab(Tab41 tab)
{
    // Both conditions are needed: the shown tab with sub-routes open still goes on, to close them.
    if (tab == m_tab && m_stack.isEmpty())
        return;
    m_lastWasPop = false;
    m_linkFieldWanted = false;
    m_tab = tab;
    m_stack.clear();
    emit changed();
}

void Shell41Nav::push(Sub41 sub)
{
    // Only the top is compared, so a route lower in the stack can be opened again: servers,
    // devices, servers gives a depth of 3. An empty stack never equals a route.
    if (top() == sub)
        return;
    m_lastWasPop = false;
    m_linkFieldWanted = false;
    m_stack.append(sub);
    emit changed();
}

bool Shell41Nav::pop()
{
    if (m_stack.isEmpty())
        return false;
    // Asked before anything changes. When the interceptor takes the step, stack and flags stay, no
    // changed() is sent, and true keeps back() from going on to Home. The middle test matters
    // because calling an empty std::function throws.
    if (m_stack.last() == Sub41::renew && backInterceptor && backInterceptor())
        return true;
    m_lastWasPop = true;
    m_linkFieldWanted = false;
    m_stack.removeLast();
    emit changed();
    return true;
}

void Shell41Nav::openOn(Tab41 tab, Sub41 sub)
{
    m_lastWasPop = false;
    m_linkFieldWanted = false;
    m_tab = tab;
    // Replaces the whole stack along with the tab, so listeners get one changed() and never see
    // the tab bare in between.
    m_stack = {sub};
    emit changed();
}

bool Shell41Nav::accountVisible() const
{
    return top() == Sub41::account || (m_tab == Tab41::subscription && m_stack.isEmpty());
}

void Shell41Nav::openLinkField()
{
    if (top() == Sub41::subscriptionTransfer)
        return;
    m_lastWasPop = false;
    // Wanted before the move is announced: the page is built as it is, and asks then.
    m_linkFieldWanted = true;
    m_stack.append(Sub41::subscriptionTransfer);
    emit changed();
}

bool Shell41Nav::takeLinkField()
{
    // Reads and clears in one step, so a second call gets false until openLinkField() sets the
    // flag again.
    return std::exchange(m_linkFieldWanted, false);
}

bool Shell41Nav::back()
{
    if (m_tab == Tab41::home && m_stack.isEmpty())
        return false;
    // From Settings with one sub-route open, the first back closes it, the second selects Home and
    // the third returns false. The step to Home goes through selectTab(), so lastWasPop is false
    // after it.
    if (!pop())
        selectTab(Tab41::home);
    return true;
}

bool support41ScreenVisible(const Shell41Nav &nav)
{
    return nav.top() == Sub41::legacySupport || (nav.tab() == Tab41::support && nav.stack().isEmpty());
}

bool auto41PollScreenVisible(const Shell41Nav &nav)
{
    // The tab counts here even with a sub-route open: servers over Settings gives false, unlike
    // the support check, which accepts its page over any tab.
    const std::optional<Sub41> top = nav.top();
    return nav.tab() == Tab41::home && (!top || *top == Sub41::servers);
}

void openLegacyTab41(Shell41Nav &nav, int oldTab, bool signedIn)
{
    switch (oldTab) {
    case 0:
        nav.selectTab(Tab41::home);
        return;
    case 1:
        nav.selectTab(Tab41::settings);
        return;
    case 2:
        nav.selectTab(Tab41::subscription);
        return;
    default:
        if (signedIn)
            nav.openOn(Tab41::support, Sub41::legacySupport);
        else
            nav.selectTab(Tab41::settings);
    }
}

} // namespace mirvo
