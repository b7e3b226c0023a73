// The yardstick of the start-up measurement: the least a Qt Quick program does to put a window of
// the product's size on the screen. It chooses its renderer as the program does (the software
// renderer where no graphics card can be drawn with), so both are compared drawing alike.
//
// With --text-and-controls the window also shows a line of text in a Qt Quick Controls page stack,
// the least any screen of the product draws: what the toolkit itself costs such a window.

#include "engine/scene_graph_backend.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

namespace {

const char kBare[] = "import QtQuick\nWindow { width: 384; height: 620; visible: true }\n";
const char kTextAndControls[] = "import QtQuick\nimport QtQuick.Controls\n"
                                "Window { width: 384; height: 620; visible: true\n"
                                "    StackView { anchors.fill: parent; initialItem: Label { text: \"MirvoVPN\" } } }\n";

} // namespace

int main(int argc, char **argv)
{
    mirvo::chooseSceneGraphBackend();
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(application.arguments().contains(QStringLiteral("--text-and-controls")) ? kTextAndControls : kBare);
    if (engine.rootObjects().isEmpty())
        return 1;
    return application.exec();
}
