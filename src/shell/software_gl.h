#pragma once
// Where the display's OpenGL is a software rasteriser (a virtual machine, a remote desktop, Xvfb),
// the web engine paints the page on the CPU instead of through that OpenGL: drawing every tile with
// llvmpipe made each frame of a scrolled table take 50-80 ms, painting on the CPU about 40. Where
// the display has a real GPU nothing changes.

#include <string_view>

namespace velmoxia::shell {

// Whether `renderer` (an OpenGL GL_RENDERER text) names a software rasteriser: Mesa's llvmpipe,
// softpipe and swrast, or SwiftShader. Letter case does not matter.
[[nodiscard]] bool is_software_renderer(std::string_view renderer);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 for the web process when the display renders in software
// and the user has not set the variable, and keeps it from the programs the window starts. Call
// after gtk_init and before the first web view.
void paint_on_cpu_where_gl_is_software();

}  // namespace velmoxia::shell
