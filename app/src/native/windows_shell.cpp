/*
 * Turns calls on the shell object into named messages on one method channel, and passes tray
 * actions coming the other way to a stored callback. Window commands and tray updates go through
 * call(), which lets a failure reach whoever awaits it, while post() only logs one.
 * registerShell() has to run before tray actions can arrive, and dispose() undoes it. The last
 * tray state sent is remembered to suppress repeats, and is forgotten whenever the other side may
 * no longer show it.
 */
#include "native/windows_shell.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace mirvo {

// Built on the first call and kept until the program ends; C++ guarantees that the construction
// happens once even with concurrent callers.
WindowsShell &WindowsShell::instance()
{
    static WindowsShell shell(BinaryMessenger::app());
    return shell;
}

WindowsShell::WindowsShell(BinaryMessenger &messenger)
    : m_channel(QString::fromLatin1(kChannelName), messenger)
{
}

// The callback and the handler are in place before "init" goes out, so a tray action sent during
// the initialisation already finds them. If "init" fails, the exception reaches the caller and
// both stay installed.
QCoro::Task<void> WindowsShell::registerShell(TrayActionCallback onTrayAction)
{
    m_onTrayAction = std::move(onTrayAction);
    m_sentTray.reset();
    m_channel.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { _handleMethodCall(call, std::move(result)); });
    co_await call(QStringLiteral("init"));
    // The registration sends the tray's contents after "init", whatever went before.
    m_sentTray.reset();
}

// Forgetting the sent state as well means that a later registration starts with a full tray
// update.
void WindowsShell::dispose()
{
    m_channel.setMethodCallHandler({});
    m_sentTray.reset();
    m_onTrayAction = {};
    post(QStringLiteral("dispose"));
}

// Every call is answered with success, including unknown methods and tray actions whose argument
// is not a string; those are simply ignored.
void WindowsShell::_handleMethodCall(const MethodCall &call, std::shared_ptr<MethodResult> result)
{
    if (call.method == QLatin1String("onTrayAction") && call.arguments.typeId() == QMetaType::QString && m_onTrayAction) {
        // The runner is answered at once; the action runs on.
        [](TrayActionCallback callback, QString action) -> QCoro::Task<void> {
            // The callback and the action are parameters, not captures, so they live in the
            // coroutine's own frame. They outlast the temporary lambda, and a dispose() that
            // clears m_onTrayAction while the action is still running.
            try {
                co_await callback(std::move(action));
            } catch (const std::exception &e) {
                qDebug().noquote() << "[MIRVO:windows_shell] tray action failed:" << e.what();
            }
        }(m_onTrayAction, call.arguments.toString());
    }
    result->success();
}

QCoro::Task<void> WindowsShell::updateTray(ShellTrayState state)
{
    // An empty m_sentTray equals no state, so the first update after a reset is always sent.
    if (m_sentTray == state)
        co_return;
    // Recorded before the answer arrives, so an identical update made in the meantime is not sent
    // twice.
    m_sentTray = state;
    QVariantMap labels;
    for (auto it = state.labels.cbegin(); it != state.labels.cend(); ++it)
        labels.insert(it.key(), it.value());
    // The colour is widened to 64 bits because an opaque ARGB value does not fit a signed 32-bit
    // integer: 0xFF000000 is 4278190080, above the limit of 2147483647, and would turn negative.
    const QVariantMap arguments {
        {QStringLiteral("showUptimeInTray"), state.showUptimeInTray},
        {QStringLiteral("showServerInTray"), state.showServerInTray},
        {QStringLiteral("tunnelRunning"), state.tunnelRunning},
        {QStringLiteral("uptimeText"), state.uptimeText},
        {QStringLiteral("serverText"), state.serverText},
        {QStringLiteral("serverAccentColor"), qint64(state.serverAccentColor)},
        {QStringLiteral("serverList"), state.serverList},
        {QStringLiteral("currentServerIndex"), state.currentServerIndex},
        {QStringLiteral("labels"), labels},
    };
    try {
        co_await call(QStringLiteral("updateTray"), arguments);
    } catch (...) {
        m_sentTray.reset(); // sent again next time
        throw;
    }
}

QCoro::Task<void> WindowsShell::forceRedraw()
{
    return call(QStringLiteral("forceRedraw"));
}

QCoro::Task<void> WindowsShell::setExitOnClose(bool value)
{
    return call(QStringLiteral("setExitOnClose"), QVariantMap {{QStringLiteral("value"), value}});
}

QCoro::Task<void> WindowsShell::setWindowChromeLayout(bool showPageTitleRow)
{
    return call(QStringLiteral("setWindowChromeLayout"), QVariantMap {{QStringLiteral("showPageTitleRow"), showPageTitleRow}});
}

QCoro::Task<void> WindowsShell::setAlwaysOnTop(bool value)
{
    return call(QStringLiteral("setAlwaysOnTop"), QVariantMap {{QStringLiteral("value"), value}});
}

QCoro::Task<void> WindowsShell::minimizeWindow()
{
    return call(QStringLiteral("minimizeWindow"));
}

QCoro::Task<void> WindowsShell::closeWindow()
{
    return call(QStringLiteral("closeWindow"));
}

QCoro::Task<void> WindowsShell::requestExit()
{
    return call(QStringLiteral("requestExit"));
}

QCoro::Task<bool> WindowsShell::isAutostartRegistered()
{
    return _autostartCall(QStringLiteral("autostart.isRegistered"));
}

QCoro::Task<bool> WindowsShell::registerAutostart()
{
    return _autostartCall(QStringLiteral("autostart.register"));
}

QCoro::Task<bool> WindowsShell::unregisterAutostart()
{
    return _autostartCall(QStringLiteral("autostart.unregister"));
}

// The answer must really be a bool: the text "true" gives false, although QVariant would convert
// it. For the caller, false can mean either a refusal or a failed call.
QCoro::Task<bool> WindowsShell::_autostartCall(QString method)
{
    try {
        auto invoked = m_channel.invokeMethod(method);
        const QVariant answer = co_await invoked;
        co_return answer.typeId() == QMetaType::Bool && answer.toBool();
    } catch (const std::exception &e) {
        qDebug().noquote() << "[MIRVO:windows_shell] " + method + " failed: " + QString::fromUtf8(e.what());
    }
    co_return false;
}

// An answer that is not a list gives an empty result. An entry without a text name or path is
// skipped, whereas one whose icon is not a byte array is kept without an icon.
QList<InstalledAppRecord> WindowsShell::_readInstalledApps(const QVariant &answer)
{
    QList<InstalledAppRecord> apps;
    for (const QVariant &entry : answer.toList()) {
        const QVariantMap map = entry.toMap();
        const QVariant name = map.value(QStringLiteral("name"));
        const QVariant path = map.value(QStringLiteral("path"));
        if (name.typeId() != QMetaType::QString || path.typeId() != QMetaType::QString)
            continue;
        const QVariant icon = map.value(QStringLiteral("icon"));
        apps.append({icon.typeId() == QMetaType::QByteArray ? std::optional<QByteArray>(icon.toByteArray()) : std::nullopt,
            name.toString(), path.toString()});
    }
    // Each name is lower-cased once, not at every comparison; the records move once, at the end.
    std::vector<std::pair<QString, qsizetype>> keyed;
    keyed.reserve(size_t(apps.size()));
    for (qsizetype i = 0; i < apps.size(); ++i)
        keyed.emplace_back(apps[i].name.toLower(), i);
    // Only the names are compared, and the stable sort keeps equal ones in the order received:
    // "Zed", "apps", "Apps" becomes "apps", "Apps", "Zed". Each index occurs once in `keyed`, so
    // no record is moved from twice below.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<InstalledAppRecord> sorted;
    sorted.reserve(apps.size());
    for (const auto &entry : keyed)
        sorted.append(std::move(apps[entry.second]));
    return sorted;
}

QCoro::Task<QList<InstalledAppRecord>> WindowsShell::listInstalledApps()
{
    auto invoked = m_channel.invokeMethod(QStringLiteral("listInstalledApps"));
    co_return _readInstalledApps(co_await invoked);
}

// The arguments are built by the callers above: GCC 12 cannot keep an initializer list alive
// across a coroutine's suspension ("array used as initializer").
QCoro::Task<void> WindowsShell::call(QString method, QVariant arguments)
{
    co_await m_channel.invokeMethod(std::move(method), std::move(arguments));
}

void WindowsShell::post(const QString &method, const QVariant &arguments)
{
    // The method name is captured by value because the caller's string may be gone when the answer
    // comes. `this` is not captured, so the answer may arrive after this object has been
    // destroyed.
    m_channel.invokeMethod(method, arguments, [method](const MethodResponse &response) {
        if (response.kind != MethodResponse::Kind::Success)
            qDebug().noquote() << "[MIRVO:windows_shell]" << method << "failed:" << (response.kind == MethodResponse::Kind::Error ? response.code : QStringLiteral("not implemented"));
    });
}

} // namespace mirvo
