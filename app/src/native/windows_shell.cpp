#include "native/windows_shell.h"

#include <QDebug>

namespace mirvo {

WindowsShell &WindowsShell::instance()
{
    static WindowsShell shell(BinaryMessenger::app());
    return shell;
}

WindowsShell::WindowsShell(BinaryMessenger &messenger) : m_channel(QString::fromLatin1(kChannelName), messenger) { }

QCoro::Task<void> WindowsShell::setWindowChromeLayout(bool showPageTitleRow)
{
    return call(
        QStringLiteral("setWindowChromeLayout"), QVariantMap {{QStringLiteral("showPageTitleRow"), showPageTitleRow}});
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

// The arguments are built by the callers above: GCC 12 cannot keep an initializer list alive
// across a coroutine's suspension ("array used as initializer").
QCoro::Task<void> WindowsShell::call(QString method, QVariant arguments)
{
    co_await m_channel.invokeMethod(std::move(method), std::move(arguments));
}

void WindowsShell::post(const QString &method, const QVariant &arguments)
{
    m_channel.invokeMethod(method, arguments, [method](const MethodResponse &response) {
        if (response.kind != MethodResponse::Kind::Success)
            qDebug().noquote() << "[MIRVO:windows_shell]" << method << "failed:"
                               << (response.kind == MethodResponse::Kind::Error ? response.code
                                                                                : QStringLiteral("not implemented"));
    });
}

} // namespace mirvo
