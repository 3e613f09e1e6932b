"""The speech commands called from the admitted panel page of the real window,
with a recording spd-say on the search path, with none, and with one whose
cancel takes its time or never ends.

Two programs run side by side, each sent from the panel address to a page of
its own. Each page makes its calls in order and, after each, waits until the
stand-in has run as often as it should have by then, so the runs come in a
fixed order."""

import json
import os
import time
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

# Runs STEPS in order: each a call (or the installing of a stand-in), then a
# wait for the stand-in's run count.
CALLER = HEAD + """<title>speech</title><body><script>
(async () => {
  const seen = [];
  for (const step of STEPS) {
    if (step.install) {
      await fetch('/__stand-in/' + KEY + '/install');
      continue;
    }
    const args = step.bytes ? new Uint8Array(step.bytes) : step.args;
    const outcome = await korivE2E.call(step.name, args);
    await fetch('/__stand-in/' + KEY + '/records?count=' + step.runs);
    seen.push({ label: step.label, outcome });
  }
  await korivE2E.report(REPORT, seen);
})();
</script>"""

INSTALL = object()


def resolved(value):
    return {"outcome": "resolved", "value": value}


def rejected(text):
    return {"outcome": "rejected", "error": text}


def bytes_payload(values):
    return {"bytes": values}


# (label, command, arguments, answer, the stand-in's runs that the call adds)
WITH_BACKEND = [
    ("available", "tts_available", None, resolved(True), []),
    ("speak fa-IR at 1.5", "tts_speak", {"text": "سلام دنیا", "lang": "fa-IR", "rate": 1.5}, resolved(None),
     [["-C"], ["-r", "50", "-l", "fa", "--", "سلام دنیا"]]),
    ("stop", "tts_stop", None, resolved(None), [["-C"]]),
    ("speak with no lang or rate, untrimmed", "tts_speak", {"text": "  hello  "}, resolved(None),
     [["-C"], ["-r", "0", "--", "  hello  "]]),
    ("lang and rate null", "tts_speak", {"text": "plain", "lang": None, "rate": None}, resolved(None),
     [["-C"], ["-r", "0", "--", "plain"]]),
    ("401 code points of two UTF-16 units each", "tts_speak",
     {"text": "\U0001F600" * 401, "lang": "en_US", "rate": 0.5}, resolved(None),
     [["-C"], ["-r", "-50", "-l", "en", "--", "\U0001F600" * 400]]),
    ("a text long enough to travel beside the call", "tts_speak", {"text": "ab" * 35000}, resolved(None),
     [["-C"], ["-r", "0", "--", "ab" * 200]]),
    ("a NUL in the text", "tts_speak", {"text": "a\u0000b"}, rejected("nul byte found in provided data"), [["-C"]]),
    ("400 spaces then words", "tts_speak", {"text": " " * 400 + "words"}, resolved(None), []),
    ("no text", "tts_speak", {},
     rejected("invalid args `text` for command `tts_speak`: command tts_speak missing required key text"), []),
    ("null text", "tts_speak", {"text": None},
     rejected("invalid args `text` for command `tts_speak`: invalid type: null, expected a string"), []),
    ("rate as a string, lang already taken", "tts_speak", {"text": "x", "lang": "de", "rate": "1.5"},
     rejected('invalid args `rate` for command `tts_speak`: invalid type: string "1.5", expected f32'), []),
    ("bytes to tts_speak", "tts_speak", bytes_payload([1, 2]),
     rejected("invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text "
              "but the IPC call used a bytes payload"), []),
    ("bytes to tts_available", "tts_available", bytes_payload([1, 2]), resolved(True), []),
    ("bytes to tts_stop", "tts_stop", bytes_payload([1, 2]), resolved(None), [["-C"]]),
    ("arguments to tts_available", "tts_available", {"text": 5, "rate": "fast"}, resolved(True), []),
    ("letter case", "Tts_speak", {"text": "x"}, rejected("Command Tts_speak not found"), []),
    ("trailing space", "tts_speak ", {"text": "x"}, rejected("Command tts_speak  not found"), []),
    ("negative total", "koriv_update_begin", {"filename": "koriv-setup.deb", "total": -1},
     rejected("invalid args `total` for command `koriv_update_begin`: invalid value: integer `-1`, expected u64"),
     []),
    # Ends the run: any process a rejected call had started would have run by now.
    ("last stop", "tts_stop", None, resolved(None), [["-C"]]),
]

# The stand-in is put on the (otherwise spd-say-less) search path half-way.
WITHOUT_BACKEND = [
    ("available", "tts_available", None, resolved(False), []),
    ("speak", "tts_speak", {"text": "سلام", "lang": "fa-IR"}, rejected("no tts backend"), []),
    ("speak blank text", "tts_speak", {"text": "   "}, rejected("no tts backend"), []),
    ("stop", "tts_stop", None, resolved(None), []),
    INSTALL,
    ("available once installed: the first answer holds", "tts_available", None, resolved(False), []),
    ("speak once installed", "tts_speak", {"text": "late", "rate": 3}, resolved(None),
     [["-C"], ["-r", "100", "--", "late"]]),
    ("stop once installed", "tts_stop", None, resolved(None), [["-C"]]),
]


# The client's cancel waits until the page lets it go: meanwhile the speech
# calls wait, in order, while the window draws and other commands answer. The
# availability is found first, so that its later answer, ready at once, still
# waits its turn.
HELD = HEAD + """<title>held</title><body><script>
(async () => {
  await korivE2E.call('tts_available');
  const order = [];
  const call = (label, name, args) =>
      korivE2E.call(name, args, 60000).then((outcome) => { order.push(label); return outcome; });
  const speech = [call('first', 'tts_speak', {text: 'one'}), call('second', 'tts_speak', {text: 'two'}),
                  call('stop', 'tts_stop', null), call('available', 'tts_available', null)];
  await fetch('/__stand-in/held/records?count=1');
  let frames = 0;
  const framesSeen = new Promise((enough) => {
    const count = () => { if (++frames >= 10) enough(); else requestAnimationFrame(count); };
    requestAnimationFrame(count);
  });
  const others = [];
  for (let i = 0; i < 10; i++) {
    others.push(await korivE2E.call('app_name'));
    others.push(await korivE2E.call('koriv_update_begin', {filename: 'koriv-setup.deb', total: 10}));
  }
  await framesSeen;
  const answeredWhileHeld = order.length;
  await fetch('/__stand-in/held/release');
  const answers = await Promise.all(speech);
  await korivE2E.report('held', {answeredWhileHeld, frames, order, answers,
                                 others: others.map((outcome) => outcome.outcome)});
})();
</script>"""

# The client's cancel never ends.
HUNG = HEAD + """<title>hung</title><body><script>
(async () => {
  const order = [];
  const call = (label, name, args) =>
      korivE2E.call(name, args, 60000).then((outcome) => { order.push(label); return outcome; });
  const speech = [call('stop', 'tts_stop', null), call('speak', 'tts_speak', {text: 'never'}),
                  call('available', 'tts_available', null)];
  const others = [];
  for (let i = 0; i < 5; i++) others.push((await korivE2E.call('app_name')).outcome);
  const answers = await Promise.all(speech);
  await korivE2E.report('hung', {order, answers, others});
})();
</script>"""

TIMED_OUT = rejected("spd-say -C timed out after 4 s")


def _page(key, report, table):
    steps, count = [], 0
    for row in table:
        if row is INSTALL:
            steps.append({"install": True})
            continue
        label, name, args, _, runs = row
        count += len(runs)
        step = {"label": label, "name": name, "runs": count}
        step.update(args if isinstance(args, dict) and "bytes" in args else {"args": args})
        steps.append(step)
    page = CALLER.replace("KEY", json.dumps(key)).replace("REPORT", json.dumps(report))
    return page.replace("STEPS", json.dumps(steps))


def setUpModule():
    global BED, WITH, WITHOUT, HELD_CLIENT, HUNG_CLIENT, PROGRAM_WITH, PROGRAM_WITHOUT, PROGRAM_HELD, PROGRAM_HUNG
    BED = bed.Bed().start()
    WITH = stand_in.RecordingStandIn(BED, "with").install()
    bare_path = stand_in.path_without(BED, "spd-say")
    WITHOUT = stand_in.RecordingStandIn(BED, "without", folder=bare_path)
    HELD_CLIENT = stand_in.RecordingStandIn(
        BED, "held", then='[ "$1" = -C ] && while [ ! -e "$dir/release" ]; do sleep 0.05; done').install()
    # What the hung cancel starts must end with it.
    HUNG_CLIENT = stand_in.RecordingStandIn(
        BED, "hung", then='[ "$1" = -C ] && { sleep 3600 & echo $! >> "$dir/pids.log"; wait; }').install()
    stand_in.serve(BED, WITH, WITHOUT, HELD_CLIENT, HUNG_CLIENT)
    BED.page("https://app.koriv.test/speech/held", HELD)
    BED.page("https://app.koriv.test/speech/hung", HUNG)
    BED.page("https://app.koriv.test/speech/with", _page("with", "with", WITH_BACKEND))
    BED.page("https://app.koriv.test/speech/without", _page("without", "without", WITHOUT_BACKEND))
    dispatch = stand_in.PanelDispatch(BED)
    PROGRAM_WITH = dispatch.launch("https://app.koriv.test/speech/with", path_prepend=WITH.folder)
    PROGRAM_WITHOUT = dispatch.launch("https://app.koriv.test/speech/without", env={"PATH": bare_path})
    PROGRAM_HELD = dispatch.launch("https://app.koriv.test/speech/held", path_prepend=HELD_CLIENT.folder)
    PROGRAM_HUNG = dispatch.launch("https://app.koriv.test/speech/hung", path_prepend=HUNG_CLIENT.folder)


def tearDownModule():
    BED.stop()


class SpeechCommands(unittest.TestCase):
    def check(self, report, table, stand_in_runs):
        seen = {entry["label"]: entry["outcome"] for entry in BED.wait_report(report, timeout=60)}
        expected_runs = []
        for row in table:
            if row is INSTALL:
                continue
            label, _, _, answer, runs = row
            expected_runs += runs
            with self.subTest(call=label):
                self.assertEqual(seen.get(label), answer)
        self.assertEqual(stand_in_runs(), expected_runs)

    def test_answers_and_command_lines_with_the_stand_in_on_the_path(self):
        self.check("with", WITH_BACKEND, WITH.runs)
        self.assertFalse(os.path.exists(os.path.join(BED.home_of(PROGRAM_WITH), "tmp", "koriv-update")),
                         "a rejected koriv_update_begin creates nothing")
        self.assertTrue(PROGRAM_WITH.running(), PROGRAM_WITH.stderr())

    def test_no_backend_then_a_late_one(self):
        self.check("without", WITHOUT_BACKEND, WITHOUT.runs)
        self.assertTrue(PROGRAM_WITHOUT.running(), PROGRAM_WITHOUT.stderr())



class SlowClient(unittest.TestCase):
    def test_a_held_cancel_holds_up_only_the_speech_calls_which_answer_in_order(self):
        seen = BED.wait_report("held", timeout=60)
        self.assertEqual(seen["answeredWhileHeld"], 0)
        self.assertGreaterEqual(seen["frames"], 10)
        self.assertEqual(seen["others"], ["resolved"] * 20)
        self.assertEqual(seen["order"], ["first", "second", "stop", "available"])
        self.assertEqual(seen["answers"], [resolved(None), resolved(None), resolved(None), resolved(True)])
        # A speak is started without waiting for it, so the next cancel may
        # record itself first; each cancel is waited for before its speak.
        HELD_CLIENT.wait_runs(5)
        runs = HELD_CLIENT.runs_by_start()
        self.assertEqual(runs[0], ["-C"], runs)
        self.assertEqual([run for run in runs if run != ["-C"]],
                         [["-r", "0", "--", "one"], ["-r", "0", "--", "two"]], runs)
        self.assertEqual(runs.count(["-C"]), 3, runs)
        self.assertTrue(PROGRAM_HELD.running(), PROGRAM_HELD.stderr())

    def test_a_cancel_that_never_ends_is_killed_and_answered_with_an_error(self):
        seen = BED.wait_report("hung", timeout=60)
        self.assertEqual(seen["others"], ["resolved"] * 5)
        self.assertEqual(seen["order"], ["stop", "speak", "available"])
        self.assertEqual(seen["answers"], [TIMED_OUT, TIMED_OUT, resolved(True)])
        # The speak went no further than its cancel.
        self.assertEqual(HUNG_CLIENT.runs(), [["-C"], ["-C"]])
        pids = HUNG_CLIENT.pids()
        self.assertEqual(len(pids), 4, "two clients, each with a child of its own")
        # A killed grandchild ends a moment after the signal.
        deadline = time.monotonic() + 5
        while any(bed.running(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([pid for pid in pids if bed.running(pid)], [])
        self.assertTrue(PROGRAM_HUNG.running(), PROGRAM_HUNG.stderr())


if __name__ == "__main__":
    bed.main()
