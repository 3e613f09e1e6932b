// Prints one line for every top-level window mapped on the display, with the
// moment it was seen: "<window id> <CLOCK_REALTIME in ns>", flushed at once.
// The harness reads it to time exec-to-map from outside the programs. The
// first line, "ready", says that no later map can be missed.
#include <cstdio>
#include <ctime>

#include <X11/Xlib.h>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "map-watch: cannot open display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect)
            continue;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("%lu %lld\n", event.xmap.window, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
    }
}
