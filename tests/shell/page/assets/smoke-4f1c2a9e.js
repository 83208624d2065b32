// Exercises the bridge the way the front end will: invoke, rejections, ordered events; shows what it saw.
const results = {};
window.smokeResults = results;
const list = document.getElementById('results');

function show(key, value) {
  results[key] = value;
  const dt = document.createElement('dt');
  dt.textContent = key;
  const dd = document.createElement('dd');
  dd.dataset.key = key;
  dd.textContent = JSON.stringify(value);
  list.append(dt, dd);
}

function withTimeout(promise, ms, what) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(what + ' timed out'), ms))]);
}

async function run() {
  show('theme', document.documentElement.getAttribute('data-theme'));
  window.injectedRan = false;
  const injected = document.createElement('script');
  injected.textContent = 'window.injectedRan = true;';
  document.head.append(injected);
  show('unhashedScriptBlocked', window.injectedRan === false);

  const bridge = window.__velmora;
  show('inShell', Boolean(bridge));
  if (!bridge) return;
  show('version', await bridge.invoke('app_version'));
  show('unknownCommand', await bridge.invoke('no_such_command').then(() => 'resolved', (e) => e));
  show('builtinCommand', await bridge.invoke('plugin:window|set_size').then(() => 'resolved', (e) => e));

  const events = [];
  let all;
  const done = new Promise((resolve) => (all = resolve));
  const unlisten = await bridge.listen('test:ping', (payload) => {
    events.push(payload);
    if (events.length === 3) all();
  });
  await bridge.invoke('test_emit', { event: 'test:ping', count: 3 });
  await withTimeout(done, 5000, 'events');
  unlisten();
  // A listener still on the event gets the ping once it has reached this page: the one removed must not.
  let reached;
  const arrived = new Promise((resolve) => (reached = resolve));
  const unlistenLate = await bridge.listen('test:ping', () => reached());
  await bridge.invoke('test_emit', { event: 'test:ping', count: 1 });
  await withTimeout(arrived, 5000, 'the late ping');
  unlistenLate();
  show('events', events);
}

run()
  .catch((e) => show('error', String(e)))
  .finally(async () => {
    document.body.dataset.done = 'true';
    if (window.__velmora) await window.__velmora.invoke('test_finish', { results }).catch(() => {});
  });
