#include "runner/os/allocator_tuning.h"
#include "runner/os/elevation.h"
#include "runner/os/single_instance.h"
#include "runner/runner.h"
#include "runner/startup_arguments.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

constexpr char kAdminRightsMessage[] = "Mirvo VPN needs administrator rights to create the VPN adapter (Wintun).";

// Not allowed to make the adapter: start again through pkexec. The elevated copy is the program
// from then on; this process only waits for it, and reports when the user refused.
int relaunchElevated(int argc, char **argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const std::vector<std::string> command
        = mirvo::buildRelaunchCommand(mirvo::currentExecutablePath(), arguments, mirvo::currentEnvironment());
    if (mirvo::relaunchElevated(command) == mirvo::RelaunchOutcome::Handed)
        return 0;
    // Also on the terminal: without a display the message box below cannot appear.
    std::fprintf(stderr, "MirvoVPN: %s\n", kAdminRightsMessage);
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("MirvoVPN"), QString::fromLatin1(kAdminRightsMessage));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    mirvo::tuneAllocatorForLargeSubscriptions();
    if (!mirvo::isProcessElevated())
        return relaunchElevated(argc, argv);

    // Taken before QApplication, which removes the Qt options it recognises: the app receives
    // the arguments unchanged.
    const QList<QByteArray> arguments = mirvo::collectAppArguments(argc, argv);

    // A second instance needs no display: it hands its link over and ends.
    mirvo::SingleInstance instance;
    if (!instance.acquire()) {
        mirvo::SingleInstance::forward(instance.folder(), mirvo::findDeepLinkArgument(arguments));
        return 0;
    }

    // QApplication rather than QGuiApplication: the tray icon needs Qt Widgets.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MirvoVPN"));
    QStringList appArguments;
    for (const QByteArray &argument : arguments)
        appArguments.append(QString::fromUtf8(argument));
    mirvo::Runner runner({.appLibraryPath = QCoreApplication::applicationDirPath() + QStringLiteral("/data/libapp.so"),
        .arguments = appArguments,
        .singleInstance = &instance});
    if (!runner.start())
        return 1;
    // Only the main window's close ends the program: not a hidden window, nor a tray menu or a
    // message closing while the window sits in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(runner.mainWindow(), &mirvo::MainWindow::closed, &application, &QCoreApplication::quit,
        Qt::QueuedConnection);
    return application.exec();
}
