#pragma once

// Pictures of a page as a user sees it: in the program's narrowest window, light and dark, and at
// 150 %. The scale is fixed when the application starts, so the 150 % pictures come from a second
// run of the same test under QT_SCALE_FACTOR=1.5 (shootAtScale), writing into the same folder.
//
//     TEST_P(DevicesPageTest, Pictures) {
//         show(page, kNarrowestWindow);
//         const QImage image = shootPage(*view, "devices", GetParam());
//         … probe pixels …
//         if (!isScaledShotRun())
//             EXPECT_EQ(shootAtScale("Dark/DevicesPageTest.Pictures/1").exitCode, 0);
//     }

#include "support/child_run.h"
#include "support/screen_shots.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <QSize>
#include <QTest>

namespace mirvo::test {

// The main window's fixed width at its least height.
inline constexpr QSize kNarrowestWindow {384, 620};

inline const QString &scaledShotAction()
{
    static const QString action = QStringLiteral("page-shots-150");
    return action;
}

// This process is the 150 % run of a test.
inline bool isScaledShotRun()
{
    return childAction() == scaledShotAction();
}

// Saves the window as "<name>_light" or "<name>_dark", with "@1.5x" at that scale, once the
// frame after the last change is drawn; answers the picture (device pixels, ARGB32).
inline QImage shootPage(QQuickWindow &window, const QString &name, bool dark)
{
    QTest::qWait(50);
    QImage image = window.grabWindow();
    // Offscreen grabs at another scale come back without their ratio; probes in scene points need it.
    image.setDevicePixelRatio(window.devicePixelRatio());
    QString file = name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"));
    if (!qFuzzyCompare(window.devicePixelRatio(), 1.0))
        file += QStringLiteral("@%1x").arg(window.devicePixelRatio());
    saveScreenShot(image, file);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Runs `testName` ("Suite.Test", as --gtest_filter takes it) again at 150 %; its pictures go to
// this run's folder.
inline ChildOutcome shootAtScale(const QString &testName)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    env.insert(QStringLiteral("MIRVO_SHOTS_DIR"), screenShotDir());
    return runChildTest(testName, scaledShotAction(), env);
}

} // namespace mirvo::test
