// The servers page with one subscription of 10,000 servers, next to a bare ListView of 10,000
// rows of the same height on the same display. Run it on the display the program would use
// (`xvfb-run -a build/bin/bench_servers_page`). Without arguments it runs itself once for each
// size (10,000 and 100,000 servers) and shape of links: "realistic" (as panels write them) and
// "generated" (the shorter links of the parser's benchmark, a quarter of them after a "#" comment
// line, which the card shows only a few of). It reports:
//   open         CPU time of the whole process from asking for the page, with Home shown, to
//                the page's first frame (goal: at most 100 ms at 10,000 servers; the first open
//                also loads the page's types, a second open shows the page alone), and the
//                resident memory the open page holds over Home's (goal: within 16 MB, the rows
//                in view, whatever the list's size);
//   scroll       150 steps of 120 px, each step's frame drawn before the next and the next asked
//                for at once (no idle wait between frames: the machine's limit): the frames a
//                second and the CPU time a frame, for the page and for the bare list, in three
//                interleaved rounds (goal: the page at least 0.8 × the bare list's frame rate;
//                the CPU a frame against the bare list's is printed beside it);
//   memory       resident memory after scrolling back to the top, against before the scroll
//                (goal: within 10 MB).
//
//     bench_servers_page [servers [realistic|generated]]     one size and shape in this process

#include "bench_support.h"

#include "core/app_assets.h"
#include "core/app_paths.h"
#include "data/encrypted_file_secure_store.h"
#include "data/mirvo_secure_storage.h"
#include "domain/app_setting_enums.h"
#include "domain/subscription_parser.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/ui41_host.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

constexpr int kScrollSteps = 150;
constexpr double kStepPixels = 120;

// Runs the event loop for `ms`, asleep while nothing happens.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the window has drawn its next frame after `change`.
void frameAfter(QQuickView &view, const std::function<void()> &change)
{
    QEventLoop loop;
    const QMetaObject::Connection swapped = QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    change();
    view.update();
    loop.exec();
    QObject::disconnect(swapped);
}

struct Scroll {
    double framesPerSecond = 0;
    double cpuPerFrameMs = 0;
};

// Scrolls `list` down in steps, one frame each.
Scroll scroll(QQuickView &view, QQuickItem *list)
{
    frameAfter(view, [list] { list->setProperty("contentY", list->property("originY")); });
    const double cpuBefore = processCpuMilliseconds();
    QElapsedTimer wall;
    wall.start();
    for (int step = 1; step <= kScrollSteps; ++step)
        frameAfter(view, [list] { list->setProperty("contentY", list->property("contentY").toDouble() + kStepPixels); });
    const double elapsed = double(wall.elapsed());
    return {kScrollSteps * 1000.0 / elapsed, (processCpuMilliseconds() - cpuBefore) / kScrollSteps};
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    return root->findChild<QQuickItem *>(name);
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    chooseSceneGraphBackend();
    // A window asks for its next frame at once rather than after the platform's idle pause of a
    // few milliseconds, so the frame rate is what the frames cost, not the pause.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    if (argc < 2) {
        // Each size and shape in a process of its own: the memory figures are the page's alone.
        int worst = 0;
        for (const char *size : {"10000", "100000"}) {
            for (const char *shape : {"realistic", "generated"}) {
                QProcess run;
                run.setProcessChannelMode(QProcess::ForwardedChannels);
                run.start(QString::fromLocal8Bit(argv[0]), {QLatin1String(size), QLatin1String(shape)});
                run.waitForFinished(-1);
                worst = std::max(worst, run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1);
            }
        }
        return worst;
    }
    QGuiApplication app(argc, argv);
    const int servers = std::max(1, QByteArray(argv[1]).toInt());
    const bool generated = argc > 2 && QByteArray(argv[2]) == "generated";
    // The open's goal holds for the size the page is measured at; larger lists are reported.
    const bool openGoalHolds = servers <= 10000;
    Fonts41::registerFonts(AppAssets::root());
    const QTemporaryDir folder;
    const QString path = folder.path();
    AppPaths::overrideFolders({path, path, path, path, path});
    MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>(path + QStringLiteral("/secure")));

    MainShellState shell;
    shell._apiBaseUrl = QStringLiteral("http://127.0.0.1:9/api"); // nothing listens there
    SubscriptionEntry entry;
    entry.id = QStringLiteral("bench");
    entry.url = QStringLiteral("http://127.0.0.1:9/sub");
    entry.parsed = SubscriptionParser(PingMeasureJsonBuilder {}).parseUtf8(
        {}, generated ? linkBody(servers) : realisticLinkBody(servers));
    shell.subs._subscriptions = {entry};
    shell.subs._selectedServerRaw = entry.parsed.servers.value(0).raw;
    shell.settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    Ui41Host::instance().attach(&shell);
    Theme41::instance().setDark(false);

    // The window holds a loader, as the tab shell holds its sub-route's page.
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent root(view.engine());
    root.setData("import QtQuick\nItem { Loader { objectName: \"pageLoader\"; anchors.fill: parent } }", QUrl());
    view.setContent(QUrl(), &root, root.create());
    view.resize(400, 812);
    view.show();
    spin(1000);
    QObject *loader = view.rootObject()->findChild<QObject *>(QStringLiteral("pageLoader"));
    const QString page = QStringLiteral("qrc:/Mirvo/features/v41/shell/Servers41Page.qml");
    // The page opens from Home, which the window has already drawn with the controls, fonts and
    // shaders the two share.
    frameAfter(view, [&] { loader->setProperty("source", QStringLiteral("qrc:/Mirvo/features/v41/home/Home41Page.qml")); });
    spin(1500);

    const auto open = [&] {
        const double before = processCpuMilliseconds();
        frameAfter(view, [&] { loader->setProperty("source", page); });
        return processCpuMilliseconds() - before;
    };
    const double homeRss = residentMegabytes("VmRSS:");
    const double firstOpen = open();
    spin(500);
    const double pageRss = residentMegabytes("VmRSS:");
    // Where the page opened: at its top, or with the selected server's row in the middle.
    const auto openedAt = [&] {
        auto *opened = findItem(view.rootObject(), QStringLiteral("serversList"));
        // Plus zero: a list at its top says 0, not -0.
        return opened ? opened->property("contentY").toDouble() - opened->property("originY").toDouble() + 0.0 : -1.0;
    };
    const double firstTop = openedAt();
    frameAfter(view, [&] { loader->setProperty("source", QString()); });
    spin(500);
    const double secondOpen = open();
    spin(1000);
    const double secondTop = openedAt();
    // MIRVO_BENCH_SHOTS=folder keeps a picture of the page's top in each layout and theme, to
    // compare the rows of two builds.
    if (const QString shots = qEnvironmentVariable("MIRVO_BENCH_SHOTS"); !shots.isEmpty()) {
        const std::pair<HomeServerLayoutMode, const char *> layouts[] = {
            {HomeServerLayoutMode::list, "list"}, {HomeServerLayoutMode::compact, "compact"}, {HomeServerLayoutMode::panels, "panels"}};
        for (const auto &[mode, name] : layouts) {
            for (const bool dark : {false, true}) {
                shell.setState([&] { shell.settings._homeServerLayout = mode; });
                Ui41Host::instance().rebuildNow();
                Theme41::instance().setDark(dark);
                spin(700);
                view.grabWindow().save(QStringLiteral("%1/servers_%2_%3.png").arg(shots, QLatin1String(name), dark ? u"dark" : u"light"));
            }
        }
        shell.setState([&] { shell.settings._homeServerLayout = HomeServerLayoutMode::list; });
        Ui41Host::instance().rebuildNow();
        Theme41::instance().setDark(false);
        spin(1000);
    }
    auto *list = findItem(view.rootObject(), QStringLiteral("serversList"));
    const int listed = int(entry.parsed.servers.size());
    if (!list || list->property("count").toInt() < listed) {
        std::fprintf(stderr, "the servers page did not list the servers\n");
        return 1;
    }
    // The height of a server's row on the page, for the bare list.
    QQuickItem *row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 2));
    const double rowHeight = row ? row->height() : 50;

    QQuickView bare;
    bare.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent bareList(bare.engine());
    bareList.setData(QByteArray("import QtQuick\nListView { model: ") + QByteArray::number(servers + 2)
            + "; delegate: Rectangle { required property int index; width: ListView.view.width; height: "
            + QByteArray::number(rowHeight) + "; color: index % 2 ? \"#F2F2F7\" : \"#FFFFFF\"; "
            + "Text { anchors.centerIn: parent; text: \"Server \" + parent.index } } }",
        QUrl());
    bare.setContent(QUrl(), &bareList, bareList.create());
    bare.resize(400, 812);
    bare.setPosition(view.position());
    bare.show();
    spin(1000);

    // Memory: before the scroll, after the page's rows came and went, back at the top.
    const double rssBefore = residentMegabytes("VmRSS:");
    constexpr int kRounds = 3;
    Scroll pageRounds[kRounds];
    Scroll bareRounds[kRounds];
    for (int round = 0; round < kRounds; ++round) {
        view.raise();
        pageRounds[round] = scroll(view, list);
        bare.raise();
        bareRounds[round] = scroll(bare, bare.rootObject());
    }
    frameAfter(view, [list] { list->setProperty("contentY", list->property("originY")); });
    spin(2000);
    const double rssAfter = residentMegabytes("VmRSS:");

    // The best round of each: the machine is shared, and a round can only be slowed by others.
    const auto best = [](const Scroll (&rounds)[kRounds]) {
        Scroll out = rounds[0];
        for (const Scroll &round : rounds) {
            out.framesPerSecond = std::max(out.framesPerSecond, round.framesPerSecond);
            out.cpuPerFrameMs = std::min(out.cpuPerFrameMs, round.cpuPerFrameMs);
        }
        return out;
    };
    const Scroll pageScroll = best(pageRounds);
    const Scroll bareScroll = best(bareRounds);
    const double ratio = pageScroll.framesPerSecond / bareScroll.framesPerSecond;
    const double cpuRatio = pageScroll.cpuPerFrameMs / bareScroll.cpuPerFrameMs;
    const double grown = rssAfter - rssBefore;
    const double pageHeld = pageRss - homeRss;
    std::printf("servers page, %d %s links (%d rows), row %.0f px, drawn with %s\n", servers,
        generated ? "generated" : "realistic", int(list->property("count").toInt()), rowHeight, rendererName());
    std::printf("  open: %.0f ms of CPU the first time, %.0f ms again (goal <= 100 ms%s) -> %s\n", firstOpen, secondOpen,
        openGoalHolds ? "" : " at 10,000; reported", !openGoalHolds ? "reported" : firstOpen <= 100 ? "met" : "MISSED");
    std::printf("  open: the page holds %+.1f MB over Home's %.1f MB (goal within 16 MB) -> %s; opened %.0f px and "
                "%.0f px from its top\n",
        pageHeld, homeRss, pageHeld <= 16 ? "met" : "MISSED", firstTop, secondTop);
    std::printf("  scroll: page %.1f frames/s at %.2f ms CPU a frame, bare list %.1f frames/s at %.2f ms\n",
        pageScroll.framesPerSecond, pageScroll.cpuPerFrameMs, bareScroll.framesPerSecond, bareScroll.cpuPerFrameMs);
    std::printf("  scroll: frame rate %.2f x the bare list's (goal >= 0.8) -> %s; CPU a frame %.2f x its\n", ratio,
        ratio >= 0.8 ? "met" : "MISSED", cpuRatio);
    std::printf("  memory: %.1f MB before the scroll, %.1f MB back at the top, %+.1f MB (goal within 10 MB) -> %s\n",
        rssBefore, rssAfter, grown, grown <= 10 ? "met" : "MISSED");
    std::fflush(stdout);
    Ui41Host::instance().detach(&shell);
    MirvoSecureStorage::resetBackend();
    return (firstOpen <= 100 || !openGoalHolds) && pageHeld <= 16 && ratio >= 0.8 && grown <= 10 ? 0 : 2;
}
