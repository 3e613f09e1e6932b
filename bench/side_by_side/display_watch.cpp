// Watches the bed's X display from outside the programs and prints one line
// for each event, with the moment it was seen (CLOCK_REALTIME in ns),
// flushed at once. The first line, "ready", says that no later event can be
// missed.
//
//   display-watch maps     "<window id> <ns>" for every top-level window mapped
//   display-watch damage   "<pixels> <ns>" for every change drawn on the screen
#include <cstdio>
#include <cstring>
#include <ctime>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

long long now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int fail(const char* why)
{
    std::fprintf(stderr, "display-watch: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool maps = argc == 2 && std::strcmp(argv[1], "maps") == 0;
    const bool damage = argc == 2 && std::strcmp(argv[1], "damage") == 0;
    if (!maps && !damage)
        return fail("usage: display-watch maps|damage");
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return fail("cannot open display");
    int damage_event = 0, damage_error = 0;
    if (maps) {
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    } else {
        if (!XDamageQueryExtension(display, &damage_event, &damage_error))
            return fail("the display has no DAMAGE extension");
        // The root window's damage covers every window drawn on top of it.
        XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
    }
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (maps && event.type == MapNotify && !event.xmap.override_redirect) {
            std::printf("%lu %lld\n", event.xmap.window, now_ns());
            std::fflush(stdout);
        } else if (damage && event.type == damage_event + XDamageNotify) {
            const auto* change = reinterpret_cast<const XDamageNotifyEvent*>(&event);
            std::printf("%ld %lld\n", long(change->area.width) * change->area.height, now_ns());
            // A burst of changes is flushed once, when it has all been read.
            if (XPending(display) == 0)
                std::fflush(stdout);
        }
    }
}
