// The home page at rest: connected and idle, nothing changes on it but the uptime and the power
// button's breathing glow, which must cost the window almost nothing. Run it on the display the
// program would use (`xvfb-run -a build/bin/bench_home_idle`). For each theme it reports, over
// ten seconds of the page shown connected:
//   cpu          the whole process's CPU time as a share of one core (goal: at most 2 %);
//   frames/s     frames the window drew (the glow about 6.5 a second: at most 10 where its curve is
//                steepest, fewer near its turns; the uptime's second falls on the glow's steps;
//                never the display's rate);
//   repaints/s   changes of a painted item's own look, each of which paints its picture again
//                (goal: none; the glow is painted once and only moved, scaled and faded).
// Then, with the page built but out of sight (as under another page), the frames drawn in five
// seconds (goal: none; only an uptime in sight may draw one a second).

#include "bench_support.h"

#include "core/app_assets.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QQuickView>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

// The connected model as the shell builds it.
QVariantMap connectedModel()
{
    const QVariantMap copy {{"label", "Connected"}, {"main", "Protected"}, {"tone", "on"}, {"sub", ""},
        {"bubble", "All set!\nYou are protected"}, {"buttonLabel", "VPN is on. Disconnect"}, {"act", "pickServer"}};
    return {{"state", "on"}, {"copy", copy}, {"pingText", "120 ms"}, {"downText", "1.2 MB"}, {"upText", "310 kB"},
        {"serverMode", "auto"}, {"switching", false}, {"loading", false}, {"memText", "38 MB"}, {"exitIso", "DE"},
        {"exitCountry", "Germany"}, {"internetOk", true},
        {"connectedSince", QDateTime::currentDateTimeUtc().addSecs(-(3 * 3600 + 7 * 60 + 9))},
        {"subSummary", QVariantMap {{"status", "active"}, {"until", QDateTime::currentDateTimeUtc().addDays(20)}}}};
}

// Runs the event loop for `ms`, asleep while nothing happens.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the changes of every painted item's own properties (not the position, scale or opacity
// every item has): what such an item draws follows them, so each one paints it again.
class RepaintCounter : public QObject {
    Q_OBJECT

public:
    explicit RepaintCounter(QQuickItem *root)
    {
        const QMetaMethod count = staticMetaObject.method(staticMetaObject.indexOfSlot("count()"));
        QList<QQuickItem *> items {root};
        for (qsizetype i = 0; i < items.size(); ++i) {
            items.append(items[i]->childItems());
            auto *painted = qobject_cast<QQuickPaintedItem *>(items[i]);
            if (!painted)
                continue;
            // The C++ class's own properties: those a QML file adds to it paint nothing.
            const QMetaObject *type = painted->metaObject();
            while (type->superClass() && QByteArray(type->className()).contains("_QML_"))
                type = type->superClass();
            for (int p = QQuickPaintedItem::staticMetaObject.propertyCount(); p < type->propertyCount(); ++p) {
                const QMetaProperty property = type->property(p);
                if (property.hasNotifySignal())
                    connect(painted, property.notifySignal(), this, count);
            }
        }
    }
    int changes = 0;

public slots:
    // By name, so that any notify signal can reach it.
    void count() { ++changes; }
};

struct Figures {
    double cpuShare = 0;
    double framesPerSecond = 0;
    double repaintsPerSecond = 0;
};

Figures measure(QQuickView &view, int ms)
{
    RepaintCounter repaints(view.rootObject());
    int frames = 0;
    const QMetaObject::Connection swaps = QObject::connect(&view, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    const double cpuBefore = processCpuMilliseconds();
    QElapsedTimer wall;
    wall.start();
    spin(ms);
    const double elapsed = double(wall.elapsed());
    QObject::disconnect(swaps);
    return {(processCpuMilliseconds() - cpuBefore) / elapsed, frames * 1000.0 / elapsed,
        repaints.changes * 1000.0 / elapsed};
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    chooseSceneGraphBackend();
    QGuiApplication app(argc, argv);
    std::printf("drawn with %s\n", rendererName());
    Fonts41::registerFonts(AppAssets::root());
    QObject actions;
    bool met = true;
    for (const bool dark : {true, false}) {
        Theme41::instance().setDark(dark);
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setInitialProperties({{"model", connectedModel()}, {"actions", QVariant::fromValue(&actions)}});
        view.setSource(QUrl(QStringLiteral("qrc:/Mirvo/features/v41/home/Home41Page.qml")));
        if (!view.rootObject()) {
            for (const QQmlError &error : view.errors())
                std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
            return 1;
        }
        view.resize(400, 812);
        view.show();
        // The lamp and the mascot settle first.
        spin(3000);
        const Figures shown = measure(view, 10000);
        view.rootObject()->setVisible(false);
        spin(500);
        const Figures hidden = measure(view, 5000);
        const bool ok = shown.cpuShare <= 0.02 && shown.repaintsPerSecond == 0 && hidden.framesPerSecond == 0;
        met = met && ok;
        std::printf("home connected, %s: cpu %.2f %% of a core (goal <= 2 %%), %.1f frames/s, %.1f repaints/s "
                    "(goal 0); out of sight: %.1f frames/s (goal 0), cpu %.2f %% -> %s\n",
            dark ? "dark" : "light", shown.cpuShare * 100, shown.framesPerSecond, shown.repaintsPerSecond,
            hidden.framesPerSecond, hidden.cpuShare * 100, ok ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return met ? 0 : 2;
}

#include "home_idle.moc"
