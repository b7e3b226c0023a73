#pragma once

#include <QStringList>

namespace mirvo {

// What decides how the window is drawn on this machine.
struct GraphicsSetting {
    // The user named a scene graph backend or a graphics API (QT_QUICK_BACKEND, QSG_RHI_BACKEND):
    // Qt follows that, and so does the program.
    bool backendNamed = false;
    // Mesa is told to rasterise in software (LIBGL_ALWAYS_SOFTWARE).
    bool softwareGlForced = false;
    // The render nodes of /dev/dri this process may open whose card draws in hardware.
    QStringList acceleratedGpuNodes;
};

GraphicsSetting currentGraphicsSetting();

enum class GpuDriverKind {
    Hardware,
    // Only scans out a framebuffer: OpenGL on it is Mesa's CPU rasteriser.
    DisplayOnly,
    // A virtual machine's card: 3D only where the host lends its GPU, which the card is asked.
    Paravirtual,
};

// By the name of the kernel driver behind a render node ("i915", "virtio_gpu", ...).
GpuDriverKind gpuDriverKind(QStringView driver);

// Whether the window is better drawn by Qt Quick's own software renderer than through OpenGL.
// Without a card that draws in hardware, as in most virtual machines (whose cards often only
// display) and remote sessions, OpenGL is Mesa's CPU rasteriser: it redraws the whole window for
// every frame, compiles its shaders at the first start and maps LLVM's code into the process. The
// software renderer redraws only what changed and needs none of that: the connected Home page at
// rest costs about a tenth of the CPU, and the process starts with half the memory.
bool prefersSoftwareSceneGraph(const GraphicsSetting &setting);

// Makes that choice for the process: before the application object exists.
void chooseSceneGraphBackend();

} // namespace mirvo
