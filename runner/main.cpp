#include "helper_client/client_api.h"
#include "engine/scene_graph_backend.h"
#include "runner/os/allocator_tuning.h"
#include "runner/os/single_instance.h"
#include "runner/os/teardown_limit.h"
#include "runner/os/termination_signals.h"
#include "runner/runner.h"
#include "runner/startup_arguments.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Well after the first screen shows, on a loaded machine too.
constexpr auto kStartSettled = 3s;
// Qt's teardown takes a fraction of that; only a name lookup it must wait for takes longer.
constexpr auto kTeardownLimit = 1s;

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

// Nothing elevates the window: it runs as whoever started it and never asks for rights, so what a
// GUI process loads (drivers, fonts, input methods, plugins chosen by environment variables) runs
// with no more rights than that user has. The network helper beside it alone holds CAP_NET_ADMIN
// (corehelper/).
int main(int argc, char **argv)
{
    mirvo::tuneAllocatorForLargeSubscriptions();

    // Taken before QApplication, which removes the Qt options it recognises: the app receives
    // the arguments unchanged.
    const QList<QByteArray> arguments = mirvo::collectAppArguments(argc, argv);

    // A second instance needs no display: it hands its link over and ends.
    mirvo::SingleInstance instance;
    if (!instance.acquire())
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
    QTimer::singleShot(kStartSettled, [] { mirvo::releaseMemoryFreedByTheStart(); });
    // Only the main window's close ends the program: not a hidden window, nor a tray menu or a
    // message closing while the window sits in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(
        runner.mainWindow(), &mirvo::MainWindow::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    // A log-out, a shut-down or `kill` ends the program as its own Exit does, the tunnel first.
    // The signals are caught from before the window exists and answered once the loop runs.
    QObject::connect(
        &termination, &mirvo::TerminationSignals::requested, &application, [&runner] { runner.tray().requestExit(); });
    const int status = application.exec();
    // The quit (the tunnel was stopped before it): the network helper is told, so it does not
    // take the channel's end for a crash and keep a capture as the kill switch.
    MirvoCoreHelperDisconnect();
    // Closed because an update was installed: the new version takes over as the first instance.
    if (runner.appUpdate() && runner.appUpdate()->installed()) {
        instance.release();
        if (!runner.appUpdate()->startInstalledProgram())
            std::fprintf(stderr, "MirvoVPN: the updated program could not be started\n");
    }
    mirvo::limitTeardown(kTeardownLimit, status);
    return status;
}
