// The browser view of an emulated board: the lamps, the status and the strip
// of recent frames follow the run's event stream; the controls post to the API.
// A state of another run (ledsim started again on this address, or a new
// image under --watch) starts the page afresh: lamps, strip, status.
'use strict';

const $ = (id) => document.getElementById(id);
const LEDS = 16;
const STRIP_LED = 6;      // strip pixels per LED (5 lit, 1 dark)
const STRIP_GAP = 6;      // between drivers

// For tests and for whoever looks: updates received, the last state, the
// runs shown and the times the event stream opened.
window.ledsim = { updates: 0, state: null, runs: 0, opens: 0 };

let lamps = [];           // lamps[driver][led]
let lastCycle = -1;
let strip = null;
let run = null;           // the id of the run shown
let seq = 0;              // the number of the newest state of it shown
const retired = new Set(); // the runs shown before it: a late answer of one is not shown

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
  canvas.style.width = 2 * canvas.width + 'px';  // CSS keeps it within the page
  strip = canvas.getContext('2d');
  strip.fillStyle = '#000';
  strip.fillRect(0, 0, canvas.width, canvas.height);
  fitBoard();
}

// A board wider than the screen scrolls: then it takes focus, so that the
// keyboard can scroll it too.
function fitBoard() {
  const board = $('board');
  if (board.scrollWidth > board.clientWidth) board.tabIndex = 0; else board.removeAttribute('tabindex');
}
window.addEventListener('resize', fitBoard);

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
  if (retired.has(s.run)) return;
  // An answer that comes after a newer state (requests answered out of
  // order, or after the stream's next event) has nothing to show.
  if (s.run === run && s.seq <= seq) return;
  if (s.run !== run) {
    // Another run, from reset: nothing of the one before stays.
    if (run !== null) retired.add(run);
    run = s.run;
    seq = 0;
    window.ledsim.runs += 1;
    ended = null;
    lastCycle = -1;
    lamps = [];
  }
  seq = s.seq;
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
  $('image').textContent = s.image ?? '–';
  document.title = s.image ? 'ledsim: ' + s.image : 'ledsim';
  const notice = $('notice');
  if (notice.textContent !== (s.image_error ?? '')) notice.textContent = s.image_error ?? '';
  notice.hidden = !s.image_error;
  $('pause').textContent = s.paused ? 'Resume' : 'Pause';
  showSpeed(s.speed);
  if (s.ended) ended = s.ended;
  showStatus();
}

// What the status line says, and whether the controls can act.
let stream = 'connecting';   // open, busy, lost (from the stream)
let retryIn = 0;             // ms until the next attempt, when busy or lost
let ended = null;            // why the run stopped, once it has

function showStatus() {
  const status = $('connection');
  const s = window.ledsim.state;
  let text;
  if (ended) {
    text = ended === 'interrupted' ? 'the run has ended: ledsim was stopped'
      : 'the run has ended (' + ended + ')' + (s && s.fault ? ': ' + s.fault : '');
    // A ledsim started again on this address is shown once it answers.
    if (stream !== 'open') text += '; reconnecting…';
  } else if (s && s.fault) {
    text = 'the emulated core faulted: ' + s.fault;
  } else if (stream === 'open') {
    text = 'live';
  } else if (stream === 'busy') {
    text = 'the server is busy (every event stream it keeps is taken): trying again in ' + Math.round(retryIn / 1000) + ' s';
  } else if (stream === 'lost') {
    text = 'connection lost: reconnecting…';
  } else {
    text = 'connecting';
  }
  if (status.textContent !== text) status.textContent = text;
  status.classList.toggle('lost', Boolean(ended || (s && s.fault) || stream === 'busy' || stream === 'lost'));
  // A run that has ended or a server that is gone takes no commands.
  const off = Boolean(ended) || stream === 'lost' || stream === 'connecting' && !s;
  for (const id of ['press', 'pause', 'speed']) $(id).disabled = off;
}

async function post(path, body) {
  const r = await fetch(path, {
    method: 'POST',
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  if (r.ok) show(await r.json());
}

function press() {
  if (!$('press').disabled) post('/api/press');
}

function onStream(m) {
  if (m.kind === 'open') window.ledsim.opens += 1;
  if (m.kind === 'state') {
    window.ledsim.updates += 1;
    stream = 'open';
    show(JSON.parse(m.data));
    return;
  }
  stream = m.kind;
  retryIn = m.retry || 0;
  showStatus();
}

// Pages of one server share one event stream through a shared worker: a
// browser keeps only a few connections to a server (six over HTTP/1.1) and
// every stream holds one of them. A page leaves it on pagehide and joins
// again on pageshow (a page restored by Back or Forward).
let leave = null;
function connect() {
  if (leave) return;
  if (window.SharedWorker) {
    const worker = new SharedWorker('/events.js', { name: 'ledsim-events' });
    worker.port.onmessage = (e) => onStream(e.data);
    worker.port.start();
    leave = () => worker.port.postMessage('bye');
  } else {
    const own = ledsimStream(onStream);
    leave = () => own.close();
  }
}
function disconnect() {
  if (leave) leave();
  leave = null;
}
function refresh() {
  fetch('/api/state').then((r) => r.json()).then(show).catch(() => {});
}
window.addEventListener('pagehide', disconnect);
window.addEventListener('pageshow', (e) => {
  if (!e.persisted) return;
  stream = 'connecting';
  refresh();
  connect();
});

$('press').addEventListener('click', press);
$('pause').addEventListener('click', () => {
  const s = window.ledsim.state;
  post(s && s.paused ? '/api/resume' : '/api/pause');
});
$('speed').addEventListener('change', (e) => post('/api/speed', { speed: Number(e.target.value) }));
// Space works the focused control as it does on any page (a button is
// clicked on its release, the selector opens its list); anywhere else it
// presses the board's button. Escape leaves a control, so that Space
// presses the board's button again.
const isSpace = (e) => e.key === ' ' || e.code === 'Space';
const CONTROLS = 'button, select, input, textarea, summary, a[href], [role="button"], ' +
  '[contenteditable]:not([contenteditable="false"])';
const onControl = (e) => e.target instanceof Element && e.target.closest(CONTROLS) !== null;
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && onControl(e)) {
    e.target.closest(CONTROLS).blur();
    return;
  }
  if (!isSpace(e) || onControl(e) || e.ctrlKey || e.altKey || e.metaKey) return;
  e.preventDefault();  // no scrolling
  if (!e.repeat) press();
}, true);
document.addEventListener('keyup', (e) => { if (isSpace(e) && !onControl(e)) e.preventDefault(); }, true);

showStatus();
refresh();
connect();
