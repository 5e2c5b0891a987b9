/*
 * Runs is_software_renderer over renderer texts of software rasterisers and real GPUs, with the
 * answer expected for each.
 */
#include <gtest/gtest.h>

#include "shell/software_gl.h"

namespace velmoxia::shell {
namespace {

TEST(IsSoftwareRenderer, namesMesasAndGooglesRasterisersAndNoGpu) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // The AMD text contains "LLVM 15.0.6" although it is a GPU, so matching "llvm" instead of
    // "llvmpipe" would be wrong. The empty text counts as no software renderer.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 19.1.7, 128 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Google SwiftShader", true},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace velmoxia::shell
