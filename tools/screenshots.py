#!/usr/bin/env python3
"""Screenshots of what a user sees, taken under Xvfb in the end-to-end bed:

- local-page.png: a build whose panel address gives the local placeholder page;
- error-page.png: the shipped build, whose panel cannot be reached here;
- error-page-dark.png: the same with GTK's dark theme (Adwaita:dark);
- demo-panel.png: `make demo`'s panel after speaking and downloading the demo
  installer (speech through a recording spd-say, so it shows as available);
- refused-page.png: the same page opened on another site, which may not use
  the native commands.

Usage: tools/screenshots.py BUILD_FOLDER OUTPUT_FOLDER
docs/screenshot.png (README, AppStream metadata) is a copy of demo-panel.png.
"""

import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import bed  # noqa: E402
import stand_in  # noqa: E402

# A common laptop screen; the window opens maximized on it.
SCREEN = "1280x800x24"


def wait_output(demo, text, timeout=30.0):
    deadline = time.monotonic() + timeout
    while text not in demo.stdout():
        if time.monotonic() > deadline or not demo.running():
            raise SystemExit(f"no {text!r} from the demo:\n{demo.stdout()}\n{demo.stderr()}")
        time.sleep(0.1)


def settle():
    # Past the bar's transition and the window manager's redraw.
    time.sleep(1.5)


def one_page(b, program_path, output, name, env=None):
    program = b.launch(program_path, env=env)
    window = program.wait_window()
    time.sleep(3)
    b.screenshot(os.path.join(output, name))
    window.close()
    program.wait()


def demo_pages(b, build, output):
    speaker = stand_in.RecordingStandIn(b, "speech").install()
    demo = b.launch("/usr/bin/python3", [os.path.join(ROOT, "demo", "run.py"),
                                         os.path.join(build, "demo", "koriv-voip-demo")],
                    path_prepend=speaker.folder)
    wait_output(demo, "panel ready; native speech is available")
    (window_id, _pid), = b.managed_windows()

    def keys(*names):
        bed._x(b.display, "xdotool", "windowactivate", "--sync", window_id, "key", *names)

    keys("alt+s")
    wait_output(demo, "speaking")
    keys("alt+d")
    wait_output(demo, "progress events")
    settle()
    b.screenshot(os.path.join(output, "demo-panel.png"))

    keys("alt+o")
    wait_output(demo, "refused native access")
    settle()
    b.screenshot(os.path.join(output, "refused-page.png"))
    bed.Window(b.display, window_id).close()
    demo.wait()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-2])
    build, output = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(output, exist_ok=True)
    bed.enter_namespaces()
    with bed.Bed(screen=SCREEN) as b:
        one_page(b, os.path.join(build, "tests", "programs", "koriv-voip-e2e-url-empty"), output,
                 "local-page.png")
        one_page(b, os.path.join(build, "koriv-voip"), output, "error-page.png")
        one_page(b, os.path.join(build, "koriv-voip"), output, "error-page-dark.png", {"GTK_THEME": "Adwaita:dark"})
        demo_pages(b, build, output)
    for name in ("local-page", "error-page", "error-page-dark", "demo-panel", "refused-page"):
        print(os.path.join(output, name + ".png"))


if __name__ == "__main__":
    main()
