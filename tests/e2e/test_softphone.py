"""What a softphone panel asks of the engine, in the real window: WebRTC,
the microphone (a private sound server with a silent source), the camera,
device names, sound before any click, location and pointer lock, full
screen, and the reload keys. The admitted panel gets what a softphone
needs; a page that the access list does not admit gets none of it."""

import io
import json
import math
import struct
import time
import unittest
import wave

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

# Runs the probes in order and reports them all as REPORT. Probes that the
# engine allows only on a click wait for one: the page reports "click" with
# the probe's name and the test clicks the middle of the window.
PHONE = HEAD + """<title>phone</title>
<style>button { position: fixed; inset: 0; width: 100%; height: 100%; font: 40px sans-serif; }</style>
<body><button id="target">wait</button>
<iframe src="https://app.koriv.test/frame-ring" style="display:none"></iframe>
<iframe id="plain" src="https://evil.test/frame-microphone?plain" style="display:none"></iframe>
<iframe id="delegated" allow="microphone; camera" src="https://evil.test/frame-microphone?delegated"
        style="display:none"></iframe>
<script>
const target = document.getElementById('target');
const seen = {};
const errorName = (error) => (error && error.name) || String(error);
const settle = (promise, ms = 10000) => Promise.race([
  promise, new Promise((resolve) => setTimeout(() => resolve('no answer'), ms))]);
const afterClick = (name) => new Promise((resolve) => {
  target.textContent = name;
  target.addEventListener('click', () => resolve(), { once: true });
  korivE2E.report(REPORT + '-click', name);
});
const frameAnswers = {};
window.addEventListener('message', (event) => { frameAnswers[event.data.frame] = event.data.answer; });

async function loopbackCall() {
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  stream.getTracks().forEach((track) => a.addTrack(track, stream));
  const received = new Promise((resolve) => { b.ontrack = (e) => resolve(e.track.kind); });
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription);
  const kind = await settle(received, 8000);
  const connected = await settle(new Promise((resolve) => {
    const check = () => a.connectionState === 'connected' && resolve('connected');
    a.onconnectionstatechange = check; check();
  }), 8000);
  return { kind, connected };
}

(async () => {
  if (performance.getEntriesByType('navigation')[0].type === 'reload') {
    await korivE2E.report(REPORT + '-reloaded', true);
    return;
  }
  seen.webrtc = typeof RTCPeerConnection === 'undefined' ? 'absent' :
      await loopbackCall().catch(errorName);
  seen.microphone = await settle(navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (stream) => stream.getAudioTracks().map((t) => ({ kind: t.kind, state: t.readyState, named: t.label !== '' })),
      errorName));
  seen.camera = await settle(navigator.mediaDevices.getUserMedia({ video: true }).then(
      (stream) => stream.getVideoTracks().length + ' tracks', errorName));
  const devices = await navigator.mediaDevices.enumerateDevices();
  seen.namedMicrophones = devices.filter((d) => d.kind === 'audioinput' && d.label !== '').length;
  seen.notificationPermission = Notification.permission;
  seen.ringtone = await settle(new Audio('/tone.wav').play().then(() => 'playing', errorName));
  const context = new AudioContext();
  await new Promise((resolve) => setTimeout(resolve, 500));
  seen.audioContext = context.state;
  seen.location = await settle(new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('position'), (error) => resolve('error ' + error.code))));
  seen.frames = frameAnswers;

  await afterClick('notifications');
  seen.notificationRequest = await settle(Notification.requestPermission());
  await afterClick('pointer lock');
  seen.pointerLock = await settle(new Promise((resolve) => {
    document.addEventListener('pointerlockchange', () => resolve('locked'), { once: true });
    document.addEventListener('pointerlockerror', () => resolve('refused'), { once: true });
    target.requestPointerLock();
  }));
  if (document.pointerLockElement) document.exitPointerLock();
  if (FULL_SCREEN) {
    await afterClick('full screen');
    seen.fullScreen = await settle(document.documentElement.requestFullscreen().then(
        () => !!document.fullscreenElement, errorName));
    await korivE2E.report(REPORT + '-full-screen', seen.fullScreen);
    seen.leftFullScreen = await settle(new Promise((resolve) => {
      const check = () => document.fullscreenElement ? setTimeout(check, 50) : resolve(true);
      check();
    }), 15000);
  }
  await korivE2E.report(REPORT, seen);
})();
</script>"""

# A frame of another site asks for the microphone and tells its parent.
FRAME = """<!doctype html><script>
navigator.mediaDevices.getUserMedia({ audio: true }).then(() => 'granted', (e) => e.name).then((answer) =>
  parent.postMessage({ frame: location.search.slice(1), answer }, '*'));
</script>"""

# A frame of the panel's own site rings; inside an outside page it must not
# lend that page the panel's sound policy.
RING_FRAME = """<!doctype html><script>
new Audio('/tone.wav').play().then(() => 'playing', (e) => e.name).then((answer) =>
  parent.postMessage({ frame: 'ring', answer }, '*'));
</script>"""


def _tone():
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 8000 * 2 * math.pi * 440)))
                               for i in range(8000 * 2)))
    return out.getvalue()


def _page(report, full_screen):
    return PHONE.replace("REPORT", json.dumps(report)).replace("FULL_SCREEN", json.dumps(full_screen))


def setUpModule():
    global BED, SOUND, DISPATCH
    BED = bed.Bed().start()
    SOUND = BED.start_sound_server()
    BED.page("/tone.wav", _tone(), content_type="audio/wav")
    BED.page("/frame-microphone", FRAME)
    BED.page("/frame-ring", RING_FRAME)
    BED.page("https://app.koriv.test/phone", _page("admitted", True))
    BED.page("https://evil.test/phone", _page("outside", False))
    DISPATCH = stand_in.PanelDispatch(BED)


def tearDownModule():
    BED.stop()


def run_phone(start, report, on_full_screen=None):
    """Starts a program on the page, clicks whenever the page waits for a
    click, and returns (program, window, what the page saw)."""
    program = DISPATCH.launch(start, env=SOUND)
    window = program.wait_window()
    width, height = window.size()
    deadline = time.monotonic() + 60
    handled = 0
    while not BED.reports(report) and time.monotonic() < deadline:
        waiting = BED.reports(report + "-click")
        if len(waiting) > handled:
            handled += 1
            time.sleep(0.2)
            BED.click(width // 2, height // 2)
            if waiting[-1]["data"] == "full screen" and on_full_screen:
                on_full_screen(window)
        time.sleep(0.05)
    return program, window, BED.wait_report(report, timeout=1)


class AdmittedPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.full_screen_state = None

        def leave_full_screen(window):
            BED.wait_report("admitted-full-screen", timeout=10)
            cls.full_screen_state = window.wait_state(lambda state: "_NET_WM_STATE_FULLSCREEN" in state)
            BED.key("Escape")

        cls.program, cls.window, cls.seen = run_phone("https://app.koriv.test/phone", "admitted",
                                                      leave_full_screen)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def test_the_microphone_with_its_name(self):
        self.assertEqual(self.seen["microphone"], [{"kind": "audio", "state": "live", "named": True}])
        self.assertEqual(self.seen["namedMicrophones"], 1)

    def test_the_camera_is_asked_for(self):
        # No camera exists here: a granted request ends in the engine's device
        # search, a denied one would end with NotAllowedError.
        self.assertEqual(self.seen["camera"], "OverconstrainedError")

    def test_frames_get_the_microphone_only_when_the_panel_delegates_it(self):
        # The engine keeps devices from frames of other sites unless the page
        # itself delegates them with allow="microphone".
        frames = {name: self.seen["frames"].get(name) for name in ("plain", "delegated")}
        self.assertEqual(frames, {"plain": "NotAllowedError", "delegated": "granted"})

    def test_notifications_are_granted_from_the_start(self):
        self.assertEqual(self.seen["notificationPermission"], "granted")
        self.assertEqual(self.seen["notificationRequest"], "granted")

    def test_sound_starts_before_any_click(self):
        self.assertEqual(self.seen["ringtone"], "playing")
        self.assertEqual(self.seen["audioContext"], "running")

    def test_every_other_kind_is_denied(self):
        self.assertEqual(self.seen["location"], "error 1")  # PERMISSION_DENIED
        self.assertEqual(self.seen["pointerLock"], "refused")

    def test_full_screen_and_escape(self):
        self.assertIs(self.seen["fullScreen"], True)
        self.assertIn("_NET_WM_STATE_FULLSCREEN", self.full_screen_state)
        self.assertIs(self.seen["leftFullScreen"], True)
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN",
                         self.window.wait_state(lambda state: "_NET_WM_STATE_FULLSCREEN" not in state))

    def test_webrtc_loopback_call(self):
        if self.seen["webrtc"] == "absent":
            self.skipTest("this WebKitGTK is built without WebRTC: RTCPeerConnection is not defined")
        self.assertEqual(self.seen["webrtc"], {"kind": "audio", "connected": "connected"})

    def test_f5_and_ctrl_r_reload(self):
        for count, key in enumerate(("F5", "ctrl+r"), start=1):
            with self.subTest(key=key):
                BED.key(key)
                self.assertIs(BED.wait_report("admitted-reloaded", timeout=10, count=count), True)


class PageNotAdmitted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program, cls.window, cls.seen = run_phone("https://evil.test/phone", "outside")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def test_gets_none_of_it(self):
        expected = {
            "microphone": "NotAllowedError",
            "namedMicrophones": 0,
            "notificationPermission": "default",
            "notificationRequest": "denied",
            "ringtone": "NotAllowedError",
            "audioContext": "suspended",
            "location": "error 1",
            "pointerLock": "refused",
            "frames": {"plain": "NotAllowedError", "delegated": "NotAllowedError", "ring": "NotAllowedError"},
        }
        for name, value in expected.items():
            with self.subTest(probe=name):
                self.assertEqual(self.seen[name], value)


if __name__ == "__main__":
    bed.main()
