/*
 * Drives a real EngineHost through its window, root item and frame callback, then checks what it
 * reports when a root item cannot load. The order of calls matters: loadRoot fails until
 * createWindow has succeeded, and the window stays hidden until show, so the callback count is
 * still 0 before that. Frames arrive through the event loop, so the tests wait by spinning it.
 */
#include "engine/engine_host.h"

#include "support/run_task.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;
using mirvo::test::spinEventLoop;
using mirvo::test::waitUntil;

namespace {

const EngineHost::WindowOptions kOptions {QStringLiteral("Host test"), QPoint(20, 30), QSize(200, 100)};

} // namespace

TEST(EngineHost, LoadsTheRootItemAndRunsTheNextFrameCallbackOnce)
{
    EngineHost host;
    ASSERT_TRUE(host.createWindow(kOptions));
    EXPECT_EQ(host.window()->title(), kOptions.title);
    EXPECT_EQ(host.window()->geometry(), QRect(kOptions.origin, kOptions.size));
    EXPECT_FALSE(host.window()->isVisible());
    ASSERT_NE(host.engine(), nullptr);

    // The app's module lives in its resources, as the app's entry tells the engine.
    host.engine()->addImportPath(QStringLiteral("qrc:/"));
    QString error;
    ASSERT_TRUE(host.loadRoot(QUrl(QStringLiteral("qrc:/Mirvo/Main.qml")), &error)) << error.toStdString();
    ASSERT_NE(host.window()->rootObject(), nullptr);
    // The root item follows the window's size.
    EXPECT_EQ(host.window()->rootObject()->size(), QSizeF(kOptions.size));

    int frames = 0;
    host.setNextFrameCallback([&] { ++frames; });
    EXPECT_EQ(frames, 0);
    host.show();
    waitUntil([&] { return frames > 0; });
    EXPECT_EQ(frames, 1);

    // Later frames do not run it again; a new callback runs on the next one even when idle.
    host.window()->update();
    // Spinning for 100 ms gives the requested frame time to be drawn; a callback kept after its
    // first run would raise the count to 2.
    spinEventLoop(100ms);
    EXPECT_EQ(frames, 1);
    bool again = false;
    // No update() goes with this one, so setting the callback has to bring about a frame by
    // itself.
    host.setNextFrameCallback([&] { again = true; });
    EXPECT_TRUE(waitUntil([&] { return again; }));

    EXPECT_GT(host.scaleFactor(), 0.0);
    EXPECT_GT(host.logicalDpi(), 0.0);
}

TEST(EngineHost, ReportsWhyTheRootItemDidNotLoad)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("Broken.qml"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A property without a value is a syntax error: the file can be read but not compiled.
    file.write("import QtQuick\nRectangle { width: }\n");
    file.close();

    EngineHost host;
    QString error;
    EXPECT_FALSE(host.loadRoot(QUrl::fromLocalFile(broken), &error)); // no window yet
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(host.createWindow(kOptions));
    const struct {
        QUrl url;
        const char *mentions;
    } cases[] = {
        {QUrl::fromLocalFile(broken), "Broken.qml"},
        {QUrl(QStringLiteral("qrc:/Mirvo/Missing.qml")), "Missing.qml"},
    };
    for (const auto &c : cases) {
        // Cleared so that the message of an earlier case cannot satisfy the check below.
        error.clear();
        EXPECT_FALSE(host.loadRoot(c.url, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.mentions))) << error.toStdString();
    }
}
