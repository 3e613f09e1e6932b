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
  const CALLS = %(calls)d, WARM_UP = 500, CHUNKS = %(chunks)d, MIB = 1 << 20;
  const report = (data) => fetch('/__e2e/report/channel', { method: 'POST', body: JSON.stringify(data) });
  const host = window.__KORIV_HOST__;
  const raw = window.webkit && window.webkit.messageHandlers;
  let call, begin, send, progress = 0, waitForProgress = async () => {};
  if (host) {
    call = () => host.core.invoke('tts_available');
    begin = () => host.core.invoke('koriv_update_begin', { filename: 'Koriv-bench-x86_64.AppImage', total: CHUNKS * MIB });
    send = (data) => host.core.invoke('koriv_update_chunk', { data });
    let wake = null;
    host.event.listen('koriv://update-progress', () => { progress++; if (wake) wake(); });
    waitForProgress = async () => {
      while (progress < CHUNKS) await new Promise((resolve) => { wake = resolve; });
    };
  } else if (raw && raw.echo && raw.sink) {
    call = () => raw.echo.postMessage('tts_available');
    begin = async () => null;
    send = (data) => raw.sink.postMessage(data);
  } else {
    report({ error: 'no channel' });
    return;
  }
  try {
    for (let i = 0; i < WARM_UP; i++) await call();
    let started = performance.now();
    for (let i = 0; i < CALLS; i++) await call();
    const roundTripUs = (performance.now() - started) * 1000 / CALLS;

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
    started = performance.now();
    for (let i = 0; i < CHUNKS; i++) await send(chunks[i %% 4]);
    await waitForProgress();
    const seconds = (performance.now() - started) / 1000;
    report({ roundTripUs, megabytesPerSecond: CHUNKS * MIB / seconds / 1e6, progress });
  } catch (error) {
    report({ error: String(error) });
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


def panel_page(mode, calls=5000, chunks=256):
    """The page for one mode: "panel" (start-up, memory), "ringing" (the
    panel with a spinner turning) or "channel"."""
    head = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Panel</title>'
    page = head + FIRST_SCRIPT + PANEL_BODY
    if mode == "ringing":
        page += RINGING
    if mode == "channel":
        page += CHANNEL_SCRIPT % {"calls": calls, "chunks": chunks}
    return page + "</body></html>"
