// The yardstick of the start-up measurement: the least a Qt Quick program does to put a window of
// the product's size on the screen.

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 384; height: 620; visible: true }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    return application.exec();
}
