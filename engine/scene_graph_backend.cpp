#include "engine/scene_graph_backend.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>

#include <unistd.h>

namespace mirvo {

GraphicsSetting currentGraphicsSetting()
{
    GraphicsSetting setting;
    setting.backendNamed = !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    const QByteArray forced = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    setting.softwareGlForced = !forced.isEmpty() && forced != "0" && forced.compare("false", Qt::CaseInsensitive) != 0;
    // A render node is what a drawing client opens; "card" nodes stand in on kernels without them.
    const QDir dri(QStringLiteral("/dev/dri"));
    for (const QString &name : dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System)) {
        const QString path = dri.filePath(name);
        if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0)
            setting.usableGpuNodes.append(path);
    }
    return setting;
}

bool prefersSoftwareSceneGraph(const GraphicsSetting &setting)
{
    if (setting.backendNamed)
        return false;
    return setting.softwareGlForced || setting.usableGpuNodes.isEmpty();
}

void chooseSceneGraphBackend()
{
    if (!prefersSoftwareSceneGraph(currentGraphicsSetting()))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Nothing draws through OpenGL then (the payment page's browser composites in software too),
    // so on X11 the GL driver, and LLVM with it, is not even loaded.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

} // namespace mirvo
