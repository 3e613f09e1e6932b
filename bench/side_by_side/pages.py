"""The pages the side-by-side programs load, all at the one panel address.

The panel page is a small softphone screen. Its first script notes the wall
clock (the harness compares it with the moment it started the program) and
reports it; "channel" adds the command round trip and the update throughput,
through the host's interface where there is one and through the bare
engine's raw channels otherwise.
"""

FIRST_SCRIPT = """<script>
  // Date.now() is the wall clock, the same clock the harness read at exec.
  const firstScriptAt = Date.now();
  fetch('/__e2e/report/first-script', { method: 'POST', body: JSON.stringify({ at: firstScriptAt }) });
</script>"""

PANEL_BODY = """<style>
  body { margin: 0; font: 16px sans-serif; background: #f3f5f7; color: #1c2733; }
  header { background: #1f4e79; color: #fff; padding: 12px 20px; font-size: 20px; }
  main { display: flex; gap: 24px; padding: 24px; }
  .pad { display: grid; grid-template-columns: repeat(3, 72px); gap: 12px; }
  .pad button { height: 72px; font-size: 28px; border-radius: 36px; border: 1px solid #9ab; background: #fff; }
  .calls { flex: 1; background: #fff; border-radius: 8px; padding: 12px 20px; box-shadow: 0 1px 3px #0003; }
  .calls li { padding: 6px 0; border-bottom: 1px solid #e4e8ec; }
</style></head><body>
<header>VoIP panel</header>
<main>
  <div class="pad" id="pad"></div>
  <section class="calls"><h2>Recent calls</h2><ul id="calls"></ul></section>
</main>
<script>
  const pad = document.getElementById('pad');
  for (const key of '123456789*0#') {
    const button = document.createElement('button');
    button.textContent = key;
    pad.appendChild(button);
  }
  const calls = document.getElementById('calls');
  for (let i = 0; i < 12; i++) {
    const item = document.createElement('li');
    item.textContent = `+98 21 5550 ${String(1000 + i * 37)} \u2014 ${i % 3 ? 'answered' : 'missed'}`;
    calls.appendChild(item);
  }
</script>"""

CHANNEL_SCRIPT = """<script>
(async () => {
  // The harness hands out the work in blocks (GET /bench/turn), one program
  // at a time, so that the programs measure in turn under the same load.
  const WARM_UP = 500, CHUNKS = %(chunks)d, MIB = 1 << 20;
  const tab = String(Math.random()).slice(2);
  const report = (name, data) => fetch('/__e2e/report/' + name,
                                       { method: 'POST', body: JSON.stringify({ tab, ...data }) });
  const host = window.__KORIV_HOST__;
  const raw = window.webkit && window.webkit.messageHandlers;
  let call, begin, send, progress = 0, waitForProgress = async () => {};
  if (host) {
    call = () => host.core.invoke('tts_available');
    begin = () => host.core.invoke('koriv_update_begin', { filename: 'Koriv-bench-x86_64.AppImage', total: CHUNKS * MIB });
    send = (data) => host.core.invoke('koriv_update_chunk', { data });
    let wake = null;
    host.event.listen('koriv://update-progress', () => { progress++; if (wake) wake(); });
    waitForProgress = async (count) => {
      while (progress < count) await new Promise((resolve) => { wake = resolve; });
    };
  } else if (raw && raw.echo && raw.sink) {
    call = () => raw.echo.postMessage('tts_available');
    begin = async () => null;
    send = (data) => raw.sink.postMessage(data);
  } else {
    report('channel', { error: 'no channel' });
    return;
  }
  try {
    for (let i = 0; i < WARM_UP; i++) await call();
    // Four different chunks in turn, each 1 MiB of random bytes as base64.
    const chunks = [];
    for (let c = 0; c < 4; c++) {
      const bytes = new Uint8Array(MIB);
      for (let i = 0; i < MIB; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
      let binary = '';
      for (let i = 0; i < MIB; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      chunks.push(btoa(binary));
    }
    await begin();
    let sent = 0;
    for (;;) {
      const work = await (await fetch('/bench/turn?tab=' + tab)).json();
      const started = performance.now();
      if (work.what === 'calls') {
        for (let i = 0; i < work.count; i++) await call();
        await report('block', { value: (performance.now() - started) * 1000 / work.count });
      } else if (work.what === 'chunks') {
        for (let i = 0; i < work.count; i++) await send(chunks[sent++ %% 4]);
        await waitForProgress(sent);
        const seconds = (performance.now() - started) / 1000;
        await report('block', { value: work.count * MIB / seconds / 1e6 });
      } else {
        break;
      }
    }
    report('channel', { progress });
  } catch (error) {
    report('channel', { error: String(error) });
  }
})();
</script>"""


# An incoming call: the ringing banner's spinner turns once a second, for as
# long as the page is open. Nothing else on the page moves.
RINGING = """<style>
  .ringing { position: fixed; right: 24px; bottom: 24px; display: flex; align-items: center; gap: 16px;
             background: #fff; border-radius: 8px; padding: 16px 24px; box-shadow: 0 2px 8px #0004; }
  .spinner { width: 48px; height: 48px; border-radius: 50%; border: 6px solid #d5dde5;
             border-top-color: #1f4e79; animation: turn 1s linear infinite; }
  @keyframes turn { to { transform: rotate(360deg); } }
</style>
<div class="ringing"><div class="spinner"></div><div>Incoming call<br>+98 21 5550 1234</div></div>"""


# The soak: a native call every second, a notification every ten seconds and
# a reload every minute (as a panel does on an outage, a login or a crash).
# Each tab keeps its totals in its session storage, which outlives the
# reloads, and reports them before each one, with an id of its own so that the
# harness can tell the tabs apart.
SOAK_SCRIPT = """<script>
(() => {
  const CALL_MS = 1000, NOTIFY_MS = 10000, RELOAD_MS = %(reload_ms)d;
  const saved = JSON.parse(sessionStorage.getItem('soak') || 'null');
  const totals = saved || { id: String(Math.random()).slice(2), documents: 0, sent: 0, answered: 0, failed: 0,
                            notified: 0 };
  totals.documents++;
  const report = () => fetch('/__e2e/report/soak', { method: 'POST', body: JSON.stringify(totals) });
  report();
  const host = window.__KORIV_HOST__;
  const raw = window.webkit && window.webkit.messageHandlers;
  const call = host ? () => host.core.invoke('tts_available')
             : raw && raw.echo ? () => raw.echo.postMessage('tts_available') : null;
  const calls = call && setInterval(() => {
    totals.sent++;
    call().then(() => totals.answered++, () => totals.failed++);
  }, CALL_MS);
  setInterval(() => {
    if (window.Notification && Notification.permission === 'granted') {
      new Notification('Incoming call', { body: '+98 21 5550 1037', tag: 'soak' });
      totals.notified++;
    }
  }, NOTIFY_MS);
  // The last call has half a second to be answered before the document goes.
  setTimeout(() => clearInterval(calls), RELOAD_MS - 500);
  setTimeout(async () => {
    sessionStorage.setItem('soak', JSON.stringify(totals));
    try { await report(); } finally { location.reload(); }
  }, RELOAD_MS);
})();
</script>"""


# Idle: one WebSocket to the signalling server, kept open with a message
# every 25 seconds, and nothing else.
KEEPALIVE_SCRIPT = """<script>
  const socket = new WebSocket('wss://app.koriv.test:%(port)d/keepalive');
  socket.addEventListener('open', () => setInterval(() => socket.send('keepalive'), 25000));
</script>"""
KEEPALIVE_PORT = 8443


def panel_page(mode, chunks=256, reload_seconds=60):
    """The page for one mode: "panel" (start-up, memory), "ringing" (the
    panel with a spinner turning), "idle", "channel" or "soak"."""
    head = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Panel</title>'
    page = head + FIRST_SCRIPT + PANEL_BODY
    if mode == "ringing":
        page += RINGING
    if mode == "channel":
        page += CHANNEL_SCRIPT % {"chunks": chunks}
    if mode == "idle":
        page += KEEPALIVE_SCRIPT % {"port": KEEPALIVE_PORT}
    if mode == "soak":
        page += SOAK_SCRIPT % {"reload_ms": reload_seconds * 1000}
    return page + "</body></html>"
