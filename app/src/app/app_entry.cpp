#include "engine/app_entry.h"

#include "core/app_assets.h"
#include "engine/engine_host.h"
#include "ui/fonts41.h"

#include <QQmlEngine>
#include <QUrl>

#include <cstdio>

// The app's side of start-up: the root item goes into the window the runner created. The
// program's arguments (start flags, deep links) are read by the shell once it exists.
extern "C" int mirvo_app_main(mirvo::EngineHost *host, int argc, const char *const *argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    if (!host)
        return 1;
    mirvo::Fonts41::registerFonts(mirvo::AppAssets::root());
    // The app's QML module lives in its resources as qrc:/Mirvo/.
    if (QQmlEngine *engine = host->engine())
        engine->addImportPath(QStringLiteral("qrc:/"));
    QString error;
    if (!host->loadRoot(QUrl(QStringLiteral("qrc:/Mirvo/Main.qml")), &error)) {
        std::fprintf(stderr, "The app could not load its root item:\n%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
