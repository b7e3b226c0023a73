#include "runner/runner.h"

#include "engine/deep_links.h"
#include "engine/update_package_signature.h"
#include "runner/os/single_instance.h"

#include <QFileInfo>
#include <QQuickView>

#include <cstdio>
#include <vector>

namespace mirvo {

Runner::Runner(Options options) : options_(std::move(options)), installedApps_(options_.installedApps) { }

Runner::~Runner() = default;

bool Runner::start()
{
    // The app library comes before the window, so that what it prepares is there when the window
    // is created.
    if (!appLibrary_.load(options_.appLibraryPath)) {
        std::fprintf(
            stderr, "MirvoVPN: the app library could not be loaded: %s\n", qPrintable(appLibrary_.errorString()));
        return false;
    }
    if (const AppPrepareFunction prepare = appLibrary_.prepare())
        prepare();
    if (!host_.createWindow(
            {.title = QString::fromLatin1(kWindowTitle), .origin = kWindowOrigin, .size = kWindowSize})) {
        std::fprintf(stderr, "MirvoVPN: the main window could not be created.\n");
        return false;
    }
    mainWindow_ = std::make_unique<MainWindow>(host_.window(), WindowGeometryStore(options_.geometryPath));
    // Closing hides the window to the tray, unless the app asked closing to end the program or
    // there is no tray to hide into.
    mainWindow_->setCloseHandler([this] { return tray_.allowClose(); });

    // Registered before the app runs, in this order, so the app's first calls find them.
    windowsShell_ = std::make_unique<WindowsShellHandler>(host_.messenger(), mainWindow_.get(),
        WindowsShellHandler::Services {
            .tray = tray_, .installedApps = installedApps_, .autostart = AutostartEntry(options_.autostartPath)});
    netProbe_ = std::make_unique<NetProbeHandler>(host_.messenger());
    AppUpdateHandler::Options update = options_.appUpdate;
    if (update.publicKey.isEmpty())
        update.publicKey = updatePublicKeyFromAssets(QFileInfo(options_.appLibraryPath).absolutePath());
    appUpdate_ = std::make_unique<AppUpdateHandler>(host_.messenger(), std::move(update));

    if (!startApp())
        return false;

    mainWindow_->restoreGeometry();
    if (SingleInstance *instance = options_.singleInstance) {
        QObject::connect(instance, &SingleInstance::activationRequested, mainWindow_.get(), &MainWindow::bringToFront);
        QObject::connect(instance, &SingleInstance::deepLinkReceived, mainWindow_.get(),
            [](const QString &link) { DeepLinks::instance().deliver(link); });
        instance->listen();
    }

    // Qt Quick renders the first frame while the window is being exposed, before its contents
    // reach the screen, so showing it now puts the first frame up without a blank window.
    host_.show();
    return true;
}

bool Runner::startApp()
{
    DeepLinks::instance().setStartArguments(options_.arguments);
    std::vector<QByteArray> utf8;
    utf8.reserve(options_.arguments.size());
    for (const QString &argument : options_.arguments)
        utf8.push_back(argument.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &argument : utf8)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);

    const int status = appLibrary_.entry()(&host_, int(utf8.size()), argv.data());
    if (status != 0) {
        std::fprintf(stderr, "MirvoVPN: the app failed to start (status %d).\n", status);
        return false;
    }
    return true;
}

} // namespace mirvo
