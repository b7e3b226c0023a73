// The yardstick of the start-up measurement: the least a Qt Quick program does to put a window of
// the product's size on the screen. It chooses its renderer as the program does (the software
// renderer where no graphics card can be drawn with), so both are compared drawing alike.

#include "engine/scene_graph_backend.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv)
{
    mirvo::chooseSceneGraphBackend();
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 384; height: 620; visible: true }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    return application.exec();
}
