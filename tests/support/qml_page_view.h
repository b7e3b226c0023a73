#pragma once

// One QML page of the program on its own in an offscreen window sized to it, light or dark, and
// a probe for a colour anywhere in its picture.

#include "ui/theme41.h"
#include "support/run_task.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickView>
#include <QSize>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace mirvo::test {

// `source` is the page's qrc address; QML errors fail the test.
inline std::unique_ptr<QQuickView> showQmlPage(const QString &source, QSize size, bool dark,
    const QVariantMap &initialProperties = {})
{
    Theme41::instance().setDark(dark);
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    if (!initialProperties.isEmpty())
        view->setInitialProperties(initialProperties);
    view->setSource(QUrl(source));
    for (const QQmlError &error : view->errors())
        ADD_FAILURE() << error.toString().toStdString();
    view->resize(size);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs));
    QTest::qWait(300);
    return view;
}

// Some pixel has that colour (alpha aside).
inline bool hasColour(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                return true;
    return false;
}

} // namespace mirvo::test
