#include "runner/runner.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Taken before QApplication, which removes the Qt options it recognises: the app receives
    // the arguments unchanged.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // QApplication rather than QGuiApplication: the tray icon needs Qt Widgets.
    QApplication application(argc, argv);
    mirvo::Runner runner({.appLibraryPath = QCoreApplication::applicationDirPath() + QStringLiteral("/data/libapp.so"),
        .arguments = arguments});
    if (!runner.start())
        return 1;
    return application.exec();
}
