// Without a hardware renderer, the engine's DMA-BUF renderer sets up EGL on
// Mesa's software rasteriser in the UI process and again in every web
// process: about a third of the time to the page's first script, and about
// twice the web process's memory, for nothing that shows. That is the common
// case of virtual desktops, thin clients and remote sessions, so there the
// engine is told to use its software path. Where the display has hardware
// rendering, the engine's default stands (smooth scrolling and video).
#include "host/renderer.hpp"

#include <unistd.h>

#include <string>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "host/web_process_libraries.hpp"

namespace koriv::host {
namespace {

// The engine's own switches for its renderer: a user who set any of them
// has chosen, and we change nothing.
constexpr const char* engine_renderer_variables[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER",   "WEBKIT_FORCE_DMABUF_RENDERER",
    "WEBKIT_DISABLE_COMPOSITING_MODE",  "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_DMABUF_RENDERER_DISABLE_GBM",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};

bool engine_renderer_chosen_by_user()
{
    for (const char* name : engine_renderer_variables)
        if (g_getenv(name))
            return true;
    return false;
}

// Mesa renders in software when told to, whatever hardware there is.
bool mesa_forced_to_software()
{
    const char* value = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    return value && *value && g_strcmp0(value, "0") != 0 && g_ascii_strcasecmp(value, "false") != 0;
}

// Without a DRM render node that we may open, Mesa has only its software
// rasteriser.
bool render_node_available()
{
    GDir* folder = g_dir_open("/dev/dri", 0, nullptr);
    if (!folder)
        return false;
    bool found = false;
    while (const char* name = g_dir_read_name(folder)) {
        if (g_str_has_prefix(name, "renderD") &&
            access(("/dev/dri/" + std::string(name)).c_str(), R_OK | W_OK) == 0) {
            found = true;
            break;
        }
    }
    g_dir_close(folder);
    return found;
}

// An X server with neither DRI3 nor DRI2 (Xvfb, most VNC and remote-desktop
// servers) leaves its clients Mesa's software rasteriser only.
bool display_renders_in_hardware(GdkDisplay* display)
{
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* x_display = gdk_x11_display_get_xdisplay(display);
        int opcode = 0, first_event = 0, first_error = 0;
        return XQueryExtension(x_display, "DRI3", &opcode, &first_event, &first_error) ||
               XQueryExtension(x_display, "DRI2", &opcode, &first_event, &first_error);
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    // A Wayland compositor on a machine with a render node shares its GPU.
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return true;
#endif
    return false;
}

} // namespace

void choose_renderer()
{
    if (engine_renderer_chosen_by_user())
        return;
    GdkDisplay* display = gdk_display_get_default();
    const bool hardware = display && !mesa_forced_to_software() && render_node_available() &&
                          display_renders_in_hardware(display);
    if (!hardware) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
        web_processes_use_software_rasteriser();
    }
}

} // namespace koriv::host
