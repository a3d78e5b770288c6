// The browser view of an emulated board: the lamps, the status and the strip
// of recent frames follow the run's event stream; the controls post to the API.
'use strict';

const $ = (id) => document.getElementById(id);
const LEDS = 16;
const STRIP_LED = 6;      // strip pixels per LED (5 lit, 1 dark)
const STRIP_GAP = 6;      // between drivers

// For tests and for whoever looks: updates received and the last state.
window.ledsim = { updates: 0, state: null };

let lamps = [];           // lamps[driver][led]
let lastCycle = -1;
let strip = null;

function build(drivers) {
  const box = $('drivers');
  box.replaceChildren();
  lamps = [];
  drivers.forEach((d, i) => {
    const row = document.createElement('div');
    row.className = 'driver';
    const name = document.createElement('span');
    name.className = 'driver-name';
    name.textContent = 'D' + d.driver;
    const set = document.createElement('div');
    set.className = 'lamps';
    set.setAttribute('role', 'group');
    set.setAttribute('aria-label', 'Driver ' + d.driver);
    const row_lamps = [];
    for (let led = 0; led < LEDS; ++led) {
      const lamp = document.createElement('div');
      lamp.className = 'lamp';
      lamp.setAttribute('role', 'img');
      lamp.dataset.led = d.driver + '.' + led;
      lamp.dataset.rgb = '';
      set.appendChild(lamp);
      row_lamps.push(lamp);
    }
    lamps[i] = row_lamps;
    row.append(name, set);
    box.appendChild(row);
  });
  const canvas = $('strip');
  canvas.width = drivers.length * LEDS * STRIP_LED + (drivers.length - 1) * STRIP_GAP;
  strip = canvas.getContext('2d');
  strip.fillStyle = '#000';
  strip.fillRect(0, 0, canvas.width, canvas.height);
}

function showLamps(drivers) {
  drivers.forEach((d, i) => {
    d.leds.forEach((l, led) => {
      const lamp = lamps[i][led];
      if (lamp.dataset.rgb === l.rgb) return;
      lamp.dataset.rgb = l.rgb;
      lamp.style.backgroundColor = l.rgb;
      lamp.style.boxShadow = l.rgb === '#000000' ? 'none' : '0 0 14px 2px ' + l.rgb;
      lamp.classList.toggle('lit', l.rgb !== '#000000');
      lamp.setAttribute('aria-label', 'D' + d.driver + ' LED ' + led + ' ' + l.rgb);
    });
  });
}

// One row per update, time running down like the timeline.
function stripRow(drivers) {
  const c = strip.canvas;
  strip.drawImage(c, 0, -1);
  strip.fillStyle = '#000';
  strip.fillRect(0, c.height - 1, c.width, 1);
  drivers.forEach((d, i) => {
    const x0 = i * (LEDS * STRIP_LED + STRIP_GAP);
    d.leds.forEach((l, led) => {
      strip.fillStyle = l.rgb;
      strip.fillRect(x0 + led * STRIP_LED, c.height - 1, STRIP_LED - 1, 1);
    });
  });
}

function showSpeed(speed) {
  const select = $('speed');
  const value = String(speed);
  if (![...select.options].some((o) => o.value === value)) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = value + '×';
    select.appendChild(o);
  }
  if (document.activeElement !== select) select.value = value;
}

function show(s) {
  window.ledsim.state = s;
  if (lamps.length !== s.drivers.length) build(s.drivers);
  showLamps(s.drivers);
  if (s.cycle !== lastCycle) {
    stripRow(s.drivers);
    lastCycle = s.cycle;
  }
  const effect = $('effect');
  effect.dataset.effect = String(s.effect);
  effect.textContent = s.effect ? String(s.effect) : 'idle';
  $('effect-name').textContent = s.effect ? s.effect_name : '';
  $('key-flag').textContent = s.key_flag === null ? '–' : String(s.key_flag);
  $('time').textContent = (s.ms / 1000).toFixed(3) + ' s';
  $('frames').textContent = String(s.frames);
  $('pause').textContent = s.paused ? 'Resume' : 'Pause';
  showSpeed(s.speed);
  if (s.fault) {
    $('connection').textContent = 'the emulated core faulted: ' + s.fault;
    $('connection').classList.add('lost');
  }
}

async function post(path, body) {
  const r = await fetch(path, {
    method: 'POST',
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  if (r.ok) show(await r.json());
}

function press() { post('/api/press'); }

function onStream(kind, data) {
  const status = $('connection');
  if (kind === 'open') {
    status.textContent = 'live';
    status.classList.remove('lost');
  } else if (kind === 'error') {
    status.textContent = 'connection lost: the run has ended or ledsim was stopped';
    status.classList.add('lost');
  } else {
    window.ledsim.updates += 1;
    show(JSON.parse(data));
  }
}

// Pages of one server share one event stream through a shared worker: a
// browser keeps only a few connections to a server (six over HTTP/1.1) and
// every stream holds one of them.
function connect() {
  if (window.SharedWorker) {
    const worker = new SharedWorker('/events.js', { name: 'ledsim-events' });
    worker.port.onmessage = (e) => onStream(e.data.kind, e.data.data);
    worker.port.start();
    window.addEventListener('pagehide', () => worker.port.postMessage('bye'));
    return;
  }
  const events = new EventSource('/api/events');
  events.onopen = () => onStream('open');
  events.onmessage = (e) => onStream('state', e.data);
  events.onerror = () => onStream('error');
}

$('press').addEventListener('click', press);
$('pause').addEventListener('click', () => {
  const s = window.ledsim.state;
  post(s && s.paused ? '/api/resume' : '/api/pause');
});
$('speed').addEventListener('change', (e) => post('/api/speed', { speed: Number(e.target.value) }));
document.addEventListener('keydown', (e) => {
  if (e.code !== 'Space' || e.repeat) return;
  if (e.target.closest && e.target.closest('button, select, input, textarea')) return;  // their own keys
  e.preventDefault();
  press();
});

fetch('/api/state').then((r) => r.json()).then(show).catch(() => {});
connect();
