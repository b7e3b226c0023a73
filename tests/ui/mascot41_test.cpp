#include "core/app_assets.h"
#include "ui/lamp_controller.h"
#include "ui/mascot41_canvas.h"
#include "ui/mascot41_frames.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace mirvo;

namespace {

// Small pictures for every frame of the poses it knows; counts and orders its loads.
struct FakePictures {
    QSet<QString> poses {QStringLiteral("p"), QStringLiteral("q"), QStringLiteral("r")};
    QStringList loads;

    MascotFrameLoader loader()
    {
        return [this](const QString &pose, int index) -> std::optional<QByteArray> {
            loads << MascotFrames::key(pose, index);
            if (!poses.contains(pose))
                return std::nullopt;
            QImage image(8, 12, QImage::Format_ARGB32);
            image.fill(QColor(40 + index * 10, 80, 120));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        };
    }
};

bool waitFor(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, mirvo::test::kPatienceMs);
}

TEST(MascotBlend, HeadAnglesPickTheirFrames)
{
    using Parts = QList<std::pair<int, double>>;
    EXPECT_EQ(FrameBlend::at(headYawForFrames(0)).parts(), (Parts {{6, 1.0}}));
    const Parts right = FrameBlend::at(headYawForFrames(15)).parts();
    ASSERT_EQ(right.size(), 2);
    EXPECT_EQ(right[0].first, 3);
    EXPECT_NEAR(right[0].second, 0.4, 1e-9);
    EXPECT_EQ(right[1].first, 4);
    EXPECT_NEAR(right[1].second, 0.6, 1e-9);
    EXPECT_EQ(FrameBlend::at(headYawForFrames(-15)).parts(), (Parts {{12, 1.0}}));
    EXPECT_EQ(FrameBlend::at(headYawForFrames(-40)).parts(), (Parts {{12, 1.0}}));
    EXPECT_EQ(FrameBlend::at(headYawForFrames(37.5)).parts(), (Parts {{0, 1.0}}));

    const QRectF head = mascotHeadRect(QRectF(10, 20, 280, 466.5), QStringLiteral("off"), 6);
    EXPECT_DOUBLE_EQ(head.left(), 10 + 152 * 0.5);
    EXPECT_DOUBLE_EQ(head.height(), 344 * 0.5);
    EXPECT_TRUE(mascotHeadRect(QRectF(0, 0, 560, 933), QStringLiteral("unknown"), 6).isNull());
    for (const char *pose : {"off", "connecting", "on", "disconnecting", "error", "nosub", "login"})
        EXPECT_TRUE(mascotHead(QString::fromLatin1(pose), 12)) << pose;
}

TEST(MascotFramesTest, DecodesTwoAtATimeNewestFirst)
{
    FakePictures pictures;
    MascotFrames frames(pictures.loader());
    for (int i = 0; i < 5; ++i) {
        frames.request(QStringLiteral("p"), i);
        EXPECT_LE(frames.inFlightCount(), MascotFrames::kMaxInFlight);
    }
    frames.request(QStringLiteral("p"), 0); // already loading: no second load
    ASSERT_TRUE(waitFor([&] { return frames.inFlightCount() == 0; }));
    EXPECT_EQ(pictures.loads, (QStringList {"p/0", "p/1", "p/4", "p/3", "p/2"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(frames.has(QStringLiteral("p"), i));
}

TEST(MascotFramesTest, KeepsSixHeadsButNeverTheStraightOne)
{
    FakePictures pictures;
    MascotFrames frames(pictures.loader());
    frames.request(QStringLiteral("p"), -1);
    frames.request(QStringLiteral("p"), 6);
    ASSERT_TRUE(waitFor([&] { return frames.ready(QStringLiteral("p")); }));
    for (int i = 0; i <= 12; ++i) {
        frames.request(QStringLiteral("p"), i);
        ASSERT_TRUE(waitFor([&] { return frames.inFlightCount() == 0; }));
        EXPECT_LE(frames.decodedHeadCount(), MascotFrames::kMaxRecentHeads);
        EXPECT_TRUE(frames.has(QStringLiteral("p"), 6)) << i;
    }
    EXPECT_TRUE(frames.has(QStringLiteral("p"), -1)); // bodies are not counted
    EXPECT_FALSE(frames.has(QStringLiteral("p"), 0));
    EXPECT_TRUE(frames.has(QStringLiteral("p"), 12));

    // An evicted head comes back from its kept bytes, without a second load.
    const qsizetype loads = pictures.loads.size();
    frames.request(QStringLiteral("p"), 0);
    ASSERT_TRUE(waitFor([&] { return frames.has(QStringLiteral("p"), 0); }));
    EXPECT_EQ(pictures.loads.size(), loads);
}

TEST(MascotFramesTest, ResultsOfDroppedPosesAreReleasedAndDisposeStopsAll)
{
    FakePictures pictures;
    MascotFrames frames(pictures.loader());
    frames.request(QStringLiteral("q"), -1);
    frames.request(QStringLiteral("q"), 6);
    frames.keepOnly({QStringLiteral("p")});
    ASSERT_TRUE(waitFor([&] { return frames.inFlightCount() == 0; }));
    EXPECT_FALSE(frames.has(QStringLiteral("q"), -1));
    EXPECT_FALSE(frames.has(QStringLiteral("q"), 6));

    frames.request(QStringLiteral("missing"), -1);
    ASSERT_TRUE(waitFor([&] { return frames.inFlightCount() == 0; }));
    EXPECT_FALSE(frames.has(QStringLiteral("missing"), -1));

    frames.dispose();
    const qsizetype loads = pictures.loads.size();
    frames.request(QStringLiteral("p"), -1);
    EXPECT_EQ(pictures.loads.size(), loads);
}

// Pictures are decoded no larger than they are drawn; a new scale decodes again what is kept,
// from the bytes already loaded, and a canvas takes its scale from the figure's height. A canvas
// decodes nothing before it is laid out, so its first pictures are decoded once, at their size.
TEST(MascotFramesTest, DecodesAtTheScaleTheFigureIsDrawn)
{
    FakePictures pictures;
    MascotFrames frames(pictures.loader());
    frames.setScale(0.3); // an eighth step up: 3/8 of 8 × 12
    frames.request(QStringLiteral("p"), -1);
    ASSERT_TRUE(waitFor([&] { return frames.has(QStringLiteral("p"), -1); }));
    EXPECT_EQ(frames.peek(QStringLiteral("p"), -1).size(), QSize(3, 5));

    const qsizetype loads = pictures.loads.size();
    frames.setScale(2); // never above the pictures' own size
    ASSERT_TRUE(waitFor([&] { return frames.peek(QStringLiteral("p"), -1).size() == QSize(8, 12); }));
    EXPECT_EQ(pictures.loads.size(), loads);

    FakePictures canvasPictures;
    Mascot41Canvas canvas(canvasPictures.loader());
    // The default pose, replaced by the screen's own before any picture was decoded: shown no
    // more, and never decoded.
    canvas.setPose(QStringLiteral("q"));
    canvas.setPose(QStringLiteral("p"));
    EXPECT_EQ(canvas.shownPose(), "p");
    QTest::qWait(50);
    EXPECT_FALSE(canvas.frames().has(QStringLiteral("p"), -1));
    canvas.setSize(QSizeF(200, 10 + 933 / 4.0));
    EXPECT_DOUBLE_EQ(canvas.frames().scale(), 0.25);
    ASSERT_TRUE(waitFor([&] { return canvas.frames().ready(QStringLiteral("p")); }));
    EXPECT_EQ(canvasPictures.loads.size(), 2); // the body and the straight-ahead head, once each
    canvas.setSpillLeft(150); // a narrower figure slot: the width decides
    EXPECT_DOUBLE_EQ(canvas.frames().scale(), 0.125);
}

// In a window nothing is decoded before its first frame with the canvas; after it the pose shows.
TEST(Mascot41CanvasTest, DecodesAfterTheWindowsFirstFrame)
{
    FakePictures pictures;
    QQuickWindow window;
    window.resize(200, 340);
    auto *canvas = new Mascot41Canvas(pictures.loader());
    canvas->setParentItem(window.contentItem());
    canvas->setSize(QSizeF(200, 340));
    canvas->setPose(QStringLiteral("p"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pictures.loads.isEmpty());
    bool swapped = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; }, Qt::QueuedConnection);
    window.show();
    ASSERT_TRUE(waitFor([&] { return swapped; }));
    ASSERT_TRUE(waitFor([&] { return canvas->frames().ready(QStringLiteral("p")); }));
    EXPECT_EQ(pictures.loads.size(), 2);
}

TEST(Mascot41CanvasTest, QuickPoseChangesEndInOneCrossFade)
{
    FakePictures pictures;
    Mascot41Canvas canvas(pictures.loader());
    canvas.setSize(QSizeF(200, 340));
    canvas.setPose(QStringLiteral("p"));
    EXPECT_EQ(canvas.shownPose(), "p"); // the first pose is shown at once
    ASSERT_TRUE(waitFor([&] { return canvas.frames().ready(QStringLiteral("p")); }));
    EXPECT_FALSE(canvas.ticking());

    canvas.setPose(QStringLiteral("q"));
    canvas.setPose(QStringLiteral("r"));
    EXPECT_EQ(canvas.shownPose(), "p"); // until r's pictures are ready
    ASSERT_TRUE(waitFor([&] { return canvas.shownPose() == "r"; }));
    EXPECT_EQ(canvas.fadingPose(), "p");
    EXPECT_FALSE(canvas.frames().has(QStringLiteral("q"), -1));
    EXPECT_TRUE(canvas.ticking());

    EXPECT_EQ(canvas.fadeAmount(), 0);
    canvas.advance(0.016); // the fade starts at its first tick
    canvas.advance(0.125);
    EXPECT_NEAR(canvas.fadeAmount(), 0.5, 0.01);
    for (int i = 0; i < 10; ++i)
        canvas.advance(0.016);
    EXPECT_EQ(canvas.fadingPose(), "");
    EXPECT_FALSE(canvas.ticking());
    EXPECT_FALSE(canvas.frames().has(QStringLiteral("p"), -1));

    // A pose without pictures never replaces the shown one.
    canvas.setPose(QStringLiteral("missing"));
    QTest::qWait(200);
    EXPECT_EQ(canvas.shownPose(), "r");
}

TEST(Mascot41CanvasTest, ReduceMotionSwitchesWithoutAFade)
{
    FakePictures pictures;
    Mascot41Canvas canvas(pictures.loader());
    canvas.setSize(QSizeF(200, 340));
    canvas.setReduceMotion(true);
    canvas.setPose(QStringLiteral("p"));
    ASSERT_TRUE(waitFor([&] { return canvas.frames().ready(QStringLiteral("p")); }));
    canvas.setPose(QStringLiteral("q"));
    ASSERT_TRUE(waitFor([&] { return canvas.shownPose() == "q"; }));
    EXPECT_EQ(canvas.fadingPose(), "");
    EXPECT_EQ(canvas.fadeAmount(), 1);
    EXPECT_FALSE(canvas.frames().has(QStringLiteral("p"), -1));
}

TEST(Mascot41CanvasTest, SpringStepIsCappedAfterAStall)
{
    TiltController a {10, 0};
    TiltController b {10, 0};
    a.tick(0.05);
    b.tick(0.05);
    EXPECT_EQ(a.yaw, b.yaw);
    EXPECT_LT(std::abs(a.yaw), 10);
    TiltController rest;
    EXPECT_FALSE(rest.tick(1.0 / 60));
}

// The real pictures, drawn in the dark and in full light.
TEST(Mascot41CanvasTest, TheShippedPosesDrawUnderTheLamp)
{
    QSizeF size(200, 340);
    const auto render = [&](Mascot41Canvas &canvas) {
        QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        canvas.paintFigure(painter, size, 1.0);
        painter.end();
        return image;
    };
    for (const char *pose : {"off", "connecting", "on", "disconnecting", "error", "nosub", "login"}) {
        LampController lamp(LampState::on);
        Mascot41Canvas canvas;
        canvas.setSize(size);
        canvas.setLamp(&lamp);
        canvas.setPose(QString::fromLatin1(pose));
        ASSERT_TRUE(waitFor([&] { return canvas.frames().ready(QString::fromLatin1(pose)); })) << pose;
        const QImage lit = render(canvas);
        // The head sits over the body around the figure's upper middle.
        const QRgb face = lit.pixel(int(size.width() * 0.48), int(size.height() * 0.2));
        EXPECT_GT(qAlpha(face), 200) << pose;

        LampController dark(LampState::off);
        canvas.setLamp(&dark);
        const QImage dim = render(canvas);
        const QRgb dimFace = dim.pixel(int(size.width() * 0.48), int(size.height() * 0.2));
        EXPECT_LT(qGray(dimFace), qGray(face)) << pose;
        canvas.setLamp(nullptr);
    }
}

} // namespace
