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
        {"a graphics card", {.usableGpuNodes = gpu}, false},
        {"no graphics card", {}, true},
        {"Mesa told to rasterise in software", {.softwareGlForced = true, .usableGpuNodes = gpu}, true},
        {"a backend named, no card", {.backendNamed = true}, false},
        {"a backend named, software forced", {.backendNamed = true, .softwareGlForced = true}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(prefersSoftwareSceneGraph(c.setting), c.software) << c.name;
}
