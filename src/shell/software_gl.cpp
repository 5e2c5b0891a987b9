/*
 * Turns OpenGL painting and DMA-BUF frames off for the web engine through environment variables
 * when the display's renderer is a software one. adapt_to_software_gl first checks which variables
 * are still unset, so the cost of a probe is paid just when a decision is open. The probe reads
 * the renderer's name through a throwaway GL context, and is_software_renderer matches that name
 * against a short list. A failed probe changes nothing.
 */
#include "shell/software_gl.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "runtime/child_process.h"
#include "shell/object_ptr.h"

namespace velmoxia::shell {

namespace {

constexpr std::string_view kLogTarget = "app_lib::shell";
constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kNoDmabufRenderer = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct WindowDestroy {
    void operator()(GdkWindow* window) const { gdk_window_destroy(window); }
};

// The GL_RENDERER text of the default display's OpenGL, from a GL context made on a hidden 1×1
// window and dropped again (12-18 ms under Xvfb); nothing when the display gives no OpenGL.
std::optional<std::string> display_gl_renderer() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return std::nullopt;
    GdkWindowAttr attributes{};
    attributes.width = 1;
    attributes.height = 1;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.visual = gdk_screen_get_system_visual(screen);
    // Declared before the context so that it is destroyed after it: the context was made on this
    // window.
    std::unique_ptr<GdkWindow, WindowDestroy> window(
        gdk_window_new(gdk_screen_get_root_window(screen), &attributes, GDK_WA_VISUAL));
    if (!window) return std::nullopt;

    GError* error = nullptr;
    ObjectPtr<GdkGLContext> context(gdk_window_create_gl_context(window.get(), &error));
    // A null context short-circuits, so realizing never runs with an error already stored; either
    // failure leaves its message in `error`.
    if (!context || !gdk_gl_context_realize(context.get(), &error)) {
        log::info(kLogTarget, "the display gives no OpenGL context: {}", error ? error->message : "unknown");
        g_clear_error(&error);
        return std::nullopt;
    }
    gdk_gl_context_make_current(context.get());
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> renderer;
    // glGetString may return null, and its text belongs to GL, so it is copied while the context
    // is still current.
    if (text) renderer = text;
    gdk_gl_context_clear_current();
    return renderer;
}

bool on_x11_display() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    // Having the X11 backend compiled in is not enough: the same GTK may be running on Wayland, so
    // the display object itself is asked.
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
#else
    return false;
#endif
}

// Sets `name` to "1" for the web engine and keeps it from the programs the window starts.
void set_for_web_engine(const char* name) {
    g_setenv(name, "1", TRUE);
    runtime::keep_from_children(name);
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    // ASCII folding gives the same result in every locale.
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                  "software rasterizer", "swiftshader"};
    for (auto name : kSoftware) {
        // A substring match, because drivers add versions around the name: "llvmpipe (LLVM 15.0.6,
        // 256 bits)" matches "llvmpipe".
        if (lower.find(name) != std::string::npos) return true;
    }
    return false;
}

void adapt_to_software_gl() {
    // Any value, even an empty one or "0", counts as the user's choice; only an unset variable
    // leaves the decision to this function.
    const bool paint_on_cpu = g_getenv(kCpuRendering) == nullptr;
    const bool without_dmabuf = g_getenv(kNoDmabufRenderer) == nullptr && on_x11_display();
    if (!paint_on_cpu && !without_dmabuf) return;
    const auto renderer = display_gl_renderer();
    if (!renderer || !is_software_renderer(*renderer)) return;
    if (paint_on_cpu) {
        log::info(kLogTarget, "OpenGL renders in software ({}): the page is painted on the CPU", *renderer);
        set_for_web_engine(kCpuRendering);
    }
    if (without_dmabuf) {
        log::info(kLogTarget, "OpenGL renders in software ({}): frames reach the window without DMA-BUF buffers",
                  *renderer);
        set_for_web_engine(kNoDmabufRenderer);
    }
}

}  // namespace velmoxia::shell
