#pragma once

// A QML snippet shown in an offscreen window, light or dark by the test's parameter, with the
// lookups and pixel probes the screen tests share. Pictures go where screen_shots.h keeps them.

#include "core/app_assets.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include "support/quick_items.h"
#include "support/screen_shots.h"
#include "support/run_task.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace mirvo::test {

inline int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The parameter: the dark theme.
class Screen41Fixture : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        static const QStringList families = Fonts41::registerFonts(AppAssets::root());
        Q_UNUSED(families);
    }
    void TearDown() override
    {
        owned.reset();
        view.reset();
        Theme41::instance().setDark(false);
    }

    // Shows the snippet at `size`; its root is `root`.
    void show(const QByteArray &qml, QSize size)
    {
        Theme41::instance().setDark(GetParam());
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(view->engine());
        component.setData(qml, {});
        owned.reset(component.create());
        root = qobject_cast<QQuickItem *>(owned.get());
        if (!root)
            throw std::runtime_error(component.errorString().toStdString());
        root->setParentItem(view->contentItem());
        root->setSize(size);
        view->resize(size);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs))
            throw std::runtime_error("the window was never shown");
    }
    static QQuickItem *findIn(QQuickItem *item, const QString &name) { return itemNamed(item, name); }
    // Anywhere in the window, popups included.
    QQuickItem *find(const QString &name) const { return requireItem(view->contentItem(), name); }
    QImage grab(const QString &name)
    {
        QTest::qWait(50);
        const QImage image = view->grabWindow();
        saveScreenShot(image, name + (GetParam() ? QStringLiteral("_dark") : QStringLiteral("_light")));
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    // An item's box in the window's coordinates.
    static QRectF sceneBox(const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    // A left click in the middle of an item, and a moment for what it starts.
    void click(const QQuickItem *item)
    {
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneBox(item).center().toPoint());
        QTest::qWait(20);
    }
    void click(const QString &name) { click(find(name)); }
    // The pixels of an item's box nearest to `colour` (0 is exact).
    int nearest(const QImage &image, QQuickItem *item, QRgb colour) const
    {
        const QRectF box = sceneBox(item);
        const qreal dpr = image.devicePixelRatio();
        int best = 1000;
        for (int y = int(box.top() * dpr); y < int(box.bottom() * dpr); ++y) {
            for (int x = int(box.left() * dpr); x < int(box.right() * dpr); ++x)
                best = std::min(best, colourDistance(image.pixel(x, y), colour));
        }
        return best;
    }
    QRgb at(const QImage &image, QPointF scenePoint) const
    {
        const qreal dpr = image.devicePixelRatio();
        return image.pixel(int(scenePoint.x() * dpr), int(scenePoint.y() * dpr));
    }

    std::unique_ptr<QQuickView> view;
    std::unique_ptr<QObject> owned; // destroyed before the view
    QQuickItem *root = nullptr;
};

} // namespace mirvo::test
