#include "engine/app_entry.h"

#include "app/app_startup.h"
#include "app/mirvo_app.h"
#include "core/app_assets.h"
#include "core/detached_task.h"
#include "engine/engine_host.h"
#include "ui/fonts41.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace {

// The start-up steps, then the root app with the language and theme they found. The root app
// lives as long as the window and tears the shell down with it.
QCoro::Task<void> mountMirvoApp(QPointer<QQuickView> window)
{
    mirvo::StartupChoices choices = co_await mirvo::_startApp();
    if (window)
        new mirvo::MirvoApp(std::move(choices), window, window);
}

} // namespace

// The app's fonts, and the v4.1 text family as the default of every text the screens draw. Once:
// the runner calls this before it creates the window, a host that does not goes through it here.
extern "C" void mirvo_app_prepare()
{
    static bool prepared = false;
    if (std::exchange(prepared, true))
        return;
    mirvo::Fonts41::registerFonts(mirvo::AppAssets::root());
    QGuiApplication::setFont(mirvo::Fonts41::theme(QGuiApplication::font()));
}

// The app's side of start-up: the root item goes into the window the runner created, and the
// root app mounts once the start-up steps are through. The program's arguments (start flags,
// deep links) are read by the shell once it exists.
extern "C" int mirvo_app_main(mirvo::EngineHost *host, int argc, const char *const *argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    if (!host)
        return 1;
    mirvo_app_prepare();
    // The app's QML module lives in its resources as qrc:/Mirvo/.
    if (QQmlEngine *engine = host->engine())
        engine->addImportPath(QStringLiteral("qrc:/"));
    QString error;
    if (!host->loadRoot(QUrl(QStringLiteral("qrc:/Mirvo/Main.qml")), &error)) {
        std::fprintf(stderr, "The app could not load its root item:\n%s\n", qPrintable(error));
        return 1;
    }
    mirvo::runDetached(mountMirvoApp(host->window()), "program start");
    return 0;
}
