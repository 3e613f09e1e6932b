"""The channel under load in the real window: ten thousand calls at once, and
a hundred reloads and navigations with slow speech calls and installer chunks
still outstanding, after which every answer has reached only the document
that asked and the memory is back where it was.

The memory figures are printed: the bound checked here is a generous one,
since the engine's own caches move with the machine's load."""

import json
import sys
import threading
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

CALLS = 10000

# Every answer says which call it was for: the program's own argument errors
# quote the argument, and the default command names the program. Calls that
# go through the relay are answered through it, where the page sees them.
AT_ONCE = HEAD + """<title>at once</title><body><script>
(async () => {
  const seen = new Map();
  let relayed = 0;
  document.addEventListener('koriv-host:call', () => relayed++);
  document.addEventListener('koriv-host:answer', (event) => {
    const id = JSON.parse(event.detail).id;
    seen.set(id, (seen.get(id) || 0) + 1);
  });
  const kinds = [
    (i) => ['tts_speak', {text: 'x', rate: 'r' + i}],
    (i) => ['koriv_update_begin', {filename: i}],
    () => ['app_name', null],
    () => ['tts_available', null],
  ];
  const calls = [];
  const started = performance.now();
  for (let i = 0; i < CALLS; i++) {
    const [name, args] = kinds[i % kinds.length](i);
    calls.push(window.__KORIV_HOST__.core.invoke(name, args).then(
        (value) => ({ok: true, value}), (value) => ({ok: false, value})));
  }
  const answers = await Promise.all(calls);
  const milliseconds = Math.round(performance.now() - started);
  const wrong = [];
  answers.forEach((answer, i) => {
    const expected = [
      {ok: false, value: 'invalid args `rate` for command `tts_speak`: invalid type: string "r' + i + '", expected f32'},
      {ok: false, value: 'invalid args `filename` for command `koriv_update_begin`: invalid type: integer `' + i +
                         '`, expected a string'},
      {ok: true, value: 'Koriv-voip'},
      {ok: true, value: false},
    ][i % kinds.length];
    if (JSON.stringify(answer) !== JSON.stringify(expected)) wrong.push({i, answer, expected});
  });
  const twice = [...seen].filter(([, count]) => count !== 1).length;
  await korivE2E.report('at once', {answered: answers.length, ids: seen.size, relayed, twice,
                                    wrong: wrong.slice(0, 5), milliseconds});
})();
</script>""".replace("CALLS", str(CALLS))

ROUNDS = 100
WARM_UP = 10

# One document of the round trip. It makes slow speech calls (the client's
# cancel takes a while) and a call that waits behind them in the speech queue
# and answers with this document's own mark; it starts a download and sends
# chunks; then, without waiting for any of it, it reloads or goes on to the
# next address. It reports the answers it got meanwhile that name another
# document. After the warm-up rounds it waits, once, for the test to measure.
ROUND = HEAD + """<title>round</title><body><script>
(async () => {
  const round = Number(sessionStorage.getItem('round') || '0') + 1;
  sessionStorage.setItem('round', String(round));
  const mark = 'doc' + round + '-' + Math.random().toString(36).slice(2);
  const foreign = [];
  let own = 0;
  document.addEventListener('koriv-host:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    const answer = JSON.parse(event.detail);
    const text = JSON.stringify(answer.value);
    if (text.includes('doc') && !text.includes(mark)) foreign.push(text);
    else own++;
  });
  const invoke = (name, args) => window.__KORIV_HOST__.core.invoke(name, args).then(
      (value) => ({ok: true, value}), (value) => ({ok: false, value}));
  const chunk = 'QUJD'.repeat(CHUNK / 4);
  const pending = [
    invoke('tts_speak', {text: 'round ' + round}),
    invoke('tts_stop', null),
    invoke('tts_speak', {text: 'x', rate: mark}),
    invoke('koriv_update_begin', {filename: 'koriv-load.deb', total: 2 * CHUNK / 4 * 3}),
    invoke('koriv_update_chunk', {data: chunk}),
    invoke('koriv_update_chunk', {data: chunk}),
  ];
  const last = round === ROUNDS + WARM_UP;
  if (round === WARM_UP || last) {
    const answers = await Promise.all(pending);
    await new Promise((done) => setTimeout(done, 300));
    await korivE2E.report(last ? 'last' : 'warm', {round, own, foreign, marked: answers[2].value});
    if (last) return;
    await fetch('/__load/go');
  } else {
    await new Promise((done) => setTimeout(done, round % 7 * 10));
    await korivE2E.report('round', {round, own, foreign});
  }
  if (round % 2) location.reload();
  else location.href = '/load/round?n=' + round;
})();
</script>""".replace("CHUNK", str(256 * 1024)).replace("ROUNDS", str(ROUNDS)).replace("WARM_UP", str(WARM_UP))


def memory(pid):
    """Resident set size in KiB of the process and of all its children."""
    def rss(one):
        try:
            with open(f"/proc/{one}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    children = [child for child, (_, parent) in bed.process_table().items() if parent == pid]
    return rss(pid), rss(pid) + sum(rss(child) for child in children)


def setUpModule():
    global BED, DISPATCH, SLOW, GO
    BED = bed.Bed().start()
    DISPATCH = stand_in.PanelDispatch(BED)
    SLOW = stand_in.RecordingStandIn(BED, "slow", then='[ "$1" = -C ] && sleep 0.1').install()
    GO = threading.Event()

    def go(request):
        if request.path != "/__load/go":
            return None
        GO.wait(60)
        return bed.Response("go", content_type="text/plain")

    BED.handler(go)
    BED.page("https://app.koriv.test/load/at-once", AT_ONCE)
    BED.page("https://app.koriv.test/load/round", ROUND)


def tearDownModule():
    BED.stop()


class Load(unittest.TestCase):
    def test_ten_thousand_calls_at_once_each_settle_once_with_their_answer(self):
        program = DISPATCH.launch("https://app.koriv.test/load/at-once",
                                  env={"PATH": stand_in.path_without(BED, "spd-say")})
        self.addCleanup(program.stop)
        seen = BED.wait_report("at once", timeout=120)
        print(f"\n{CALLS} calls at once settled in {seen.pop('milliseconds')} ms", file=sys.stderr)
        self.assertEqual(seen, {"answered": CALLS, "ids": seen["relayed"], "relayed": seen["relayed"], "twice": 0,
                                "wrong": []})
        self.assertTrue(program.running(), program.stderr())

    def test_reloads_and_navigations_with_calls_outstanding(self):
        program = DISPATCH.launch("https://app.koriv.test/load/round", path_prepend=SLOW.folder)
        self.addCleanup(program.stop)
        warm = BED.wait_report("warm", timeout=60)
        self.assertEqual(warm["foreign"], [])
        self.assertIn("doc%d-" % WARM_UP, warm["marked"])
        before = memory(program.pid)
        GO.set()

        last = BED.wait_report("last", timeout=180)
        after = memory(program.pid)
        rounds = [entry["data"] for entry in BED.reports("round")] + [warm, last]
        self.assertEqual(sorted(r["round"] for r in rounds), list(range(1, ROUNDS + WARM_UP + 1)))
        self.assertEqual([r for r in rounds if r["foreign"]], [], "answers delivered to another document")
        self.assertIn("doc%d-" % (ROUNDS + WARM_UP), last["marked"])
        self.assertTrue(program.running(), program.stderr())

        print(f"\nmemory after {WARM_UP} rounds: UI process {before[0] / 1024:.1f} MiB, with the engine's "
              f"{before[1] / 1024:.1f} MiB; after {ROUNDS} more: {after[0] / 1024:.1f} MiB, "
              f"{after[1] / 1024:.1f} MiB ({(after[0] / before[0] - 1) * 100:+.1f} %, "
              f"{(after[1] / before[1] - 1) * 100:+.1f} %)", file=sys.stderr)
        self.assertLess(after[0], before[0] * 1.5, "the UI process keeps what the rounds left")


if __name__ == "__main__":
    bed.main()
