/*
 * Checks two decisions about drawing with tables of inputs: whether a GraphicsSetting calls for
 * the software scene graph, and which GpuDriverKind a driver name belongs to. Both are called with
 * plain values, so the results do not depend on the machine's own graphics card.
 */
#include "engine/scene_graph_backend.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(SceneGraphBackendTest, SoftwareOnlyWithoutAGraphicsCardUnlessTheUserChose)
{
    const QStringList gpu {QStringLiteral("/dev/dri/renderD128")};
    const struct {
        const char *name;
        GraphicsSetting setting;
        bool software;
    } cases[] = {
        {"a graphics card", {.acceleratedGpuNodes = gpu}, false},
        {"no graphics card", {.acceleratedGpuNodes = {}}, true},
        {"Mesa told to rasterise in software", {.softwareGlForced = true, .acceleratedGpuNodes = gpu}, true},
        {"a backend named, no card", {.backendNamed = true, .acceleratedGpuNodes = {}}, false},
        {"a backend named, software forced",
            {.backendNamed = true, .softwareGlForced = true, .acceleratedGpuNodes = {}}, false},
    };
    // A named backend wins: the answer is then false even with software GL forced and no card
    // listed. Without one, a forced software GL or an empty card list is enough for true.
    for (const auto &c : cases)
        EXPECT_EQ(prefersSoftwareSceneGraph(c.setting), c.software) << c.name;
}

TEST(SceneGraphBackendTest, AVirtualMachinesDisplayOnlyCardDoesNotCountAsAGraphicsCard)
{
    const struct {
        const char16_t *driver;
        GpuDriverKind kind;
    } cases[] = {
        {u"i915", GpuDriverKind::Hardware},
        {u"amdgpu", GpuDriverKind::Hardware},
        {u"nvidia", GpuDriverKind::Hardware},
        {u"bochs-drm", GpuDriverKind::DisplayOnly},
        {u"simpledrm", GpuDriverKind::DisplayOnly},
        {u"qxl", GpuDriverKind::DisplayOnly},
        {u"vgem", GpuDriverKind::DisplayOnly},
        {u"", GpuDriverKind::DisplayOnly},
        {u"virtio_gpu", GpuDriverKind::Paravirtual},
        {u"vmwgfx", GpuDriverKind::Paravirtual},
    };
    // An empty driver name counts as DisplayOnly, so an unidentified driver is not taken for a
    // real card.
    for (const auto &c : cases)
        EXPECT_EQ(gpuDriverKind(QStringView(c.driver)), c.kind) << QString::fromUtf16(c.driver).toStdString();
}
