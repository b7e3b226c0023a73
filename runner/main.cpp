#include "runner/os/allocator_tuning.h"
#include "engine/desktop_user.h"
#include "engine/scene_graph_backend.h"
#include "runner/os/elevation.h"
#include "runner/os/single_instance.h"
#include "runner/os/termination_signals.h"
#include "runner/runner.h"
#include "runner/startup_arguments.h"

#include <QApplication>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kAdminRightsMessage[] = "Mirvo VPN needs administrator rights to create the VPN adapter (TUN).";

// Not allowed to make the adapter: start again through pkexec. The elevated copy is the program
// from then on; this process only waits for it, and reports when the user refused.
int relaunchElevated(int argc, char **argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const std::string executable = mirvo::currentExecutablePath();
    const std::vector<std::string> command = mirvo::buildRelaunchCommand(executable, arguments,
        mirvo::currentEnvironment(), {.polkitAction = mirvo::polkitActionNamesProgram(executable)});
    if (mirvo::relaunchElevated(command) == mirvo::RelaunchOutcome::Handed)
        return 0;
    // Also on the terminal: without a display the message box below cannot appear.
    std::fprintf(stderr, "MirvoVPN: %s\n", kAdminRightsMessage);
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("MirvoVPN"), QString::fromLatin1(kAdminRightsMessage));
    return 1;
}

// A window is running already: it takes this start's link (or only comes to the front). A link it
// did not take is said on the terminal rather than lost without a word.
int forwardToRunningWindow(const QString &folder, const QList<QByteArray> &arguments)
{
    if (mirvo::SingleInstance::forward(folder, mirvo::findDeepLinkArgument(arguments)))
        return 0;
    std::fprintf(stderr, "MirvoVPN: the running window did not answer\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Given the network capability by its file, the program must not let whoever starts it
    // choose the code Qt loads: before anything reads the environment.
    if (mirvo::startedWithGrantedRights())
        mirvo::scrubCodeLoadingEnvironment(argc, argv);
    mirvo::tuneAllocatorForLargeSubscriptions();

    // Taken before QApplication, which removes the Qt options it recognises: the app receives
    // the arguments unchanged.
    const QList<QByteArray> arguments = mirvo::collectAppArguments(argc, argv);

    mirvo::SingleInstance instance;
    if (!mirvo::isProcessElevated()) {
        // A running window takes a second start or a link as it is: nobody is asked for a
        // password to hand it over.
        if (mirvo::SingleInstance::isRunning(instance.folder()))
            return forwardToRunningWindow(instance.folder(), arguments);
        return relaunchElevated(argc, argv);
    }

    // A second instance needs no display: it hands its link over and ends. Started through
    // pkexec, this is the relaunch of a window that is still closing (a start without rights
    // forwards before it asks for them): it waits for that window to let go.
    const bool relaunched = !mirvo::desktopUser().isProcessUser;
    if (!instance.acquire(relaunched ? std::chrono::seconds(10) : std::chrono::seconds(0)))
        return forwardToRunningWindow(instance.folder(), arguments);

    // The payment page's in-app browser draws through a graphics context shared with the window's,
    // which must be asked for before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    mirvo::chooseSceneGraphBackend();
    // QApplication rather than QGuiApplication: the tray icon needs Qt Widgets.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MirvoVPN"));
    const mirvo::TerminationSignals termination;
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
    // A log-out, a shut-down or `kill` ends the program as its own Exit does, the tunnel first.
    // The signals are caught from before the window exists and answered once the loop runs.
    QObject::connect(&termination, &mirvo::TerminationSignals::requested, &application,
        [&runner] { runner.tray().requestExit(); });
    const int status = application.exec();
    // Closed because an update was installed: the new version takes over as the first instance.
    if (runner.appUpdate() && runner.appUpdate()->installed()) {
        instance.release();
        if (!runner.appUpdate()->startInstalledProgram())
            std::fprintf(stderr, "MirvoVPN: the updated program could not be started\n");
    }
    return status;
}
