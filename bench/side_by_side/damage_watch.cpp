// Prints one line for every change drawn on the display's screen, with the
// moment it was seen: "<pixels> <CLOCK_REALTIME in ns>", flushed at once.
// The harness groups the lines into the frames that were actually shown. The
// first line, "ready", says that no later change can be missed.
#include <cstdio>
#include <ctime>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "damage-watch: cannot open display\n");
        return 1;
    }
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        std::fprintf(stderr, "damage-watch: the display has no DAMAGE extension\n");
        return 1;
    }
    // The root window's damage covers every window drawn on top of it.
    XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != damage_event + XDamageNotify)
            continue;
        const auto* damage = reinterpret_cast<const XDamageNotifyEvent*>(&event);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("%ld %lld\n", long(damage->area.width) * damage->area.height,
                    (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        if (XPending(display) == 0)
            std::fflush(stdout);
    }
}
