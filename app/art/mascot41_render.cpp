// Renders the mascot's vector drawings into the pictures the app ships: every
// <art>/<pose>/*.svg becomes <out>/<pose>/*.webp at the drawing's own size, through a lossless
// PNG handed to cwebp.
//
//   mascot41_render <cwebp> <art folder> <output folder>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// False at the first step that fails. The PNG is only a stop on the way: cwebp reads it from
// pngPath and writes the picture to webpPath.
bool renderOne(const QString &cwebp, const QString &svgPath, const QString &webpPath, const QString &pngPath)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "mascot41_render: %s is not a drawing\n", qPrintable(svgPath));
        return false;
    }
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this, rubbish would show wherever the
    // drawing paints nothing.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved, so all painting is finished
        // by then.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (!image.save(pngPath, "PNG"))
        return false;
    QProcess process;
    // The arguments go as a list with no shell between, so paths with spaces stay whole. Colour is
    // lossy at 90, alpha is kept at 100, and -exact preserves the colour values under fully
    // transparent pixels.
    process.start(cwebp, {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("90"),
                          QStringLiteral("-alpha_q"), QStringLiteral("100"), QStringLiteral("-exact"), pngPath,
                          QStringLiteral("-o"), webpPath});
    // A cwebp that cannot be started fails here too, since waitForFinished then returns false.
    // Each picture gets 60 seconds.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "mascot41_render: cwebp failed on %s: %s\n", qPrintable(svgPath),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QGuiApplication, which picks its platform plugin while being constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: mascot41_render <cwebp> <art folder> <output folder>\n");
        return 2;
    }
    const QString cwebp = QString::fromLocal8Bit(argv[1]);
    const QDir art(QString::fromLocal8Bit(argv[2]));
    const QDir out(QString::fromLocal8Bit(argv[3]));
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    int rendered = 0;
    for (const QString &pose : art.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir poseDir(art.filePath(pose));
        if (!out.mkpath(pose))
            return 1;
        for (const QFileInfo &svg : poseDir.entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
            const QString webp = out.filePath(pose + u'/' + svg.completeBaseName() + QStringLiteral(".webp"));
            // One scratch folder serves all poses, so the pose goes into the name: a/x.svg and
            // b/x.svg become a_x.png and b_x.png.
            const QString png = scratch.filePath(pose + u'_' + svg.completeBaseName() + QStringLiteral(".png"));
            if (!renderOne(cwebp, svg.filePath(), webp, png))
                return 1;
            ++rendered;
        }
    }
    std::printf("mascot41_render: %d pictures\n", rendered);
    // A run that found no drawings counts as a failure, so a wrong art folder does not pass for
    // success.
    return rendered > 0 ? 0 : 1;
}
