// The fair floor of the start-up measurement: a window with what the program's first screen needs
// and nothing of the program itself. A tray icon (Qt Widgets' QSystemTrayIcon, asked for only where
// a tray host answers, as the program does), a tab bar over a page stack, a few lines of text and
// a button, at the program's size and with its choice of renderer. The bare window beside it shows
// what Qt Quick alone costs; this one what any program with such a screen costs.

#include "engine/scene_graph_backend.h"

#include <QApplication>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QSystemTrayIcon>

#include <memory>

namespace {

const char kFirstScreen[] = R"(import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
Window {
    width: 384; height: 620; visible: true
    ColumnLayout {
        anchors.fill: parent
        StackLayout {
            currentIndex: tabs.currentIndex
            Layout.fillWidth: true; Layout.fillHeight: true
            Page {
                objectName: "floorHome"
                Column {
                    anchors.centerIn: parent; spacing: 12
                    Label { text: "MirvoVPN"; font.pixelSize: 24 }
                    Label { text: "Not connected" }
                    Label { text: "Fastest server" }
                    Button { text: "Connect" }
                }
            }
            Page { Label { anchors.centerIn: parent; text: "Servers" } }
            Page { Label { anchors.centerIn: parent; text: "Settings" } }
        }
        TabBar {
            id: tabs
            Layout.fillWidth: true
            TabButton { text: "Home" }
            TabButton { text: "Servers" }
            TabButton { text: "Settings" }
        }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    mirvo::chooseSceneGraphBackend();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<QSystemTrayIcon> tray;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QPixmap icon(32, 32);
        icon.fill(Qt::darkGreen);
        tray = std::make_unique<QSystemTrayIcon>(QIcon(icon));
        tray->show();
    }
    QQmlApplicationEngine engine;
    engine.loadData(kFirstScreen);
    if (engine.rootObjects().isEmpty())
        return 1;
    return application.exec();
}
