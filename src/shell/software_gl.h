#pragma once
// Where the display's OpenGL is a software rasteriser (a virtual machine, a remote desktop, Xvfb),
// the web engine paints the page on the CPU instead of through that OpenGL: drawing every tile with
// llvmpipe made each frame of a scrolled table take 50-80 ms, painting on the CPU about 40. On an X
// display it also hands its frames to the window without DMA-BUF buffers: through their software
// stand-in, every 64th frame drawn while anything on the page changed took 0.4 to 1.5 s (a scrolled
// table, or a page changing one word per frame, froze about every second). Where the display has a
// real GPU nothing changes.

#include <string_view>

namespace velmoxia::shell {

// Whether `renderer` (an OpenGL GL_RENDERER text) names a software rasteriser: Mesa's llvmpipe,
// softpipe and swrast, or SwiftShader. Letter case does not matter.
[[nodiscard]] bool is_software_renderer(std::string_view renderer);

// When the display renders in software, sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 and, on an X
// display, WEBKIT_DISABLE_DMABUF_RENDERER=1 for the web engine, each unless the user has set it, and
// keeps them from the programs the window starts. Call after gtk_init and before the first web view.
void adapt_to_software_gl();

}  // namespace velmoxia::shell
