#include "engine/scene_graph_backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickWindow>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <libdrm/drm.h>
#include <libdrm/virtgpu_drm.h>
#include <libdrm/vmwgfx_drm.h>

namespace mirvo {

namespace {

QString kernelDriverOf(const QString &nodeName)
{
    return QFileInfo(QStringLiteral("/sys/class/drm/%1/device/driver").arg(nodeName)).symLinkTarget().section(u'/', -1);
}

class OpenNode {
public:
    explicit OpenNode(const QString &path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC)) { }
    ~OpenNode()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenNode(const OpenNode &) = delete;
    OpenNode &operator=(const OpenNode &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The paravirtual cards are 3D capable only when the host passes its GPU through; otherwise
// Mesa falls back to llvmpipe on them. Each answers the question with one ioctl.
bool paravirtualCardHas3d(const QString &driver, const QString &path)
{
    const OpenNode node(path);
    if (node.fd() < 0)
        return false;
    if (driver == u"virtio_gpu") {
        int has3d = 0;
        drm_virtgpu_getparam query {VIRTGPU_PARAM_3D_FEATURES, reinterpret_cast<quintptr>(&has3d)};
        return ::ioctl(node.fd(), DRM_IOCTL_VIRTGPU_GETPARAM, &query) == 0 && has3d != 0;
    }
    drm_vmw_getparam_arg query {};
    query.param = DRM_VMW_PARAM_3D;
    // The header names the command only; libdrm's drmCommandWriteRead() would build this request.
    const unsigned long getParam = DRM_IOWR(DRM_COMMAND_BASE + DRM_VMW_GET_PARAM, drm_vmw_getparam_arg);
    return ::ioctl(node.fd(), getParam, &query) == 0 && query.value != 0;
}

} // namespace

GpuDriverKind gpuDriverKind(QStringView driver)
{
    // Cards that only scan out a framebuffer, and the kernel's stand-ins for tests: Mesa draws
    // for them on the CPU.
    static constexpr QStringView displayOnly[] = {
        u"simpledrm",
        u"simplefb",
        u"ofdrm",
        u"efidrm",
        u"vesadrm",
        u"bochs-drm",
        u"bochs",
        u"cirrus",
        u"cirrus-qemu",
        u"qxl",
        u"ast",
        u"mgag200",
        u"hyperv_drm",
        u"vboxvideo",
        u"udl",
        u"gud",
        u"gm12u320",
        u"vkms",
        u"vgem",
    };
    if (driver.isEmpty() || std::find(std::begin(displayOnly), std::end(displayOnly), driver) != std::end(displayOnly))
        return GpuDriverKind::DisplayOnly;
    if (driver == u"virtio_gpu" || driver == u"vmwgfx")
        return GpuDriverKind::Paravirtual;
    return GpuDriverKind::Hardware;
}

GraphicsSetting currentGraphicsSetting()
{
    GraphicsSetting setting;
    setting.backendNamed = !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    const QByteArray forced = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    setting.softwareGlForced = !forced.isEmpty() && forced != "0" && forced.compare("false", Qt::CaseInsensitive) != 0;
    // A render node is what a drawing client opens; a kernel that offers only "card" nodes offers
    // no 3D engine worth the GL driver's start.
    const QDir dri(QStringLiteral("/dev/dri"));
    for (const QString &name : dri.entryList({QStringLiteral("renderD*")}, QDir::System)) {
        const QString path = dri.filePath(name);
        if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
            continue;
        const QString driver = kernelDriverOf(name);
        const GpuDriverKind kind = gpuDriverKind(driver);
        if (kind == GpuDriverKind::Hardware
            || (kind == GpuDriverKind::Paravirtual && paravirtualCardHas3d(driver, path)))
            setting.acceleratedGpuNodes.append(path);
    }
    return setting;
}

bool prefersSoftwareSceneGraph(const GraphicsSetting &setting)
{
    if (setting.backendNamed)
        return false;
    return setting.softwareGlForced || setting.acceleratedGpuNodes.isEmpty();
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
