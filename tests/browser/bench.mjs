// The browser view's figures of speed, each beside its target: the pace of
// the emulation with many pages and streams open, the updates a page gets,
// how long answers and the end after Ctrl-C take. The tests (server.test.mjs,
// page.test.mjs) check what the server does; how fast it does it on this
// machine is measured here, on the optimised build (scripts/bench_serve.sh).
//   LEDSIM=... FIRMWARE_DIR=... node bench.mjs
// Exit status: 0 when every target is met, 1 when one is missed, 2 when a
// measurement could not be made.
import http from 'node:http';
import net from 'node:net';
import { serve, browser, state, post, until, HANG_GUARD_MS } from './support.mjs';

let missed = 0;
function figure(what, value, unit, ok, target) {
  const shown = typeof value === 'number' ? value.toFixed(value < 10 ? 3 : 0) : value;
  console.log(`${what.padEnd(58)} ${String(shown).padStart(9)} ${unit.padEnd(10)} target ${target}${ok ? '' : '  MISSED'}`);
  if (!ok) missed += 1;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Emulated ms per real ms over `ms` of real time.
async function pace(url, ms) {
  const a = await state(url);
  const t0 = performance.now();
  await sleep(ms);
  const b = await state(url);
  return (b.ms - a.ms) / (performance.now() - t0);
}

// One request on its own connection: resolves with the status and the time
// to the end of the answer.
function timed(port, text) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const sock = net.connect(port, '127.0.0.1', () => sock.write(text));
    let got = '';
    const done = () => { resolve({ status: Number((/^HTTP\/1\.1 (\d{3})/.exec(got) ?? [0, 0])[1]), ms: performance.now() - t0 }); sock.destroy(); };
    sock.on('data', (d) => {
      got += d;
      const end = got.indexOf('\r\n\r\n');
      const length = /\r\ncontent-length: *(\d+)/i.exec(got);
      if (end >= 0 && length && got.length >= end + 4 + Number(length[1])) done();
    });
    sock.on('end', done);
    sock.on('error', reject);
  });
}

function openStream(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/api/events' }, (res) => {
      let events = 0;
      res.on('data', (d) => { events += (String(d).match(/^data: /gm) ?? []).length; });
      res.once('data', () => resolve({ res, events: () => events }));
    });
    req.on('error', reject);
  });
}

function slowClients(n, gapMs, port) {
  const text = `GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Pad: ${'a'.repeat(200)}\r\n\r\n`;
  return Array.from({ length: n }, () => {
    const sock = net.connect(port, '127.0.0.1');
    let i = 0;
    const timer = setInterval(() => { if (i < text.length && !sock.destroyed) sock.write(text[i++]); }, gapMs);
    sock.on('error', () => {});
    return { connected: new Promise((r) => sock.on('connect', r)), stop: () => { clearInterval(timer); sock.destroy(); } };
  });
}

async function pagesAndStreams() {
  const run = await serve('fxstrip');
  const chromium = await browser();
  let raw = [];
  try {
    await post(run.url, 'press');  // the link busy: the red breathing
    const pages = [];
    for (let i = 0; i < 20; ++i) {
      const page = await chromium.newPage();
      await page.goto(run.url);
      pages.push(page);
    }
    raw = await Promise.all(Array.from({ length: 20 }, () => openStream(run.port)));
    await Promise.all(pages.map((p) => p.waitForFunction(() => window.ledsim.updates > 0)));
    const count = async () => [...await Promise.all(pages.map((p) => p.evaluate(() => window.ledsim.updates))),
      ...raw.map((s) => s.events())];
    const c0 = await count();
    const t0 = performance.now();
    const r = await pace(run.url, 3000);
    const c1 = await count();
    const seconds = (performance.now() - t0) / 1000;
    const rates = c1.map((c, i) => (c - c0[i]) / seconds);
    figure('emulation with 20 pages and 20 streams open, speed 1', r, 'x real', r >= 0.97, '>= 0.97');
    figure('updates a second, the slowest page or stream', Math.min(...rates), '/s', Math.min(...rates) >= 20, '>= 20');
    figure('updates a second, the fastest page or stream', Math.max(...rates), '/s', Math.max(...rates) <= 60.5, '<= 60');
    for (const { res } of raw) res.destroy();
    raw = [];
    await chromium.close();
    // Pages that vanish mid-stream, then the pace again.
    for (let round = 0; round < 3; ++round) {
      const streams = await Promise.all(Array.from({ length: 30 }, () => openStream(run.port)));
      for (const { res } of streams) res.socket.destroy();
      await until(async () => (await state(run.url)).streams === 0, HANG_GUARD_MS, 'the vanished streams to be dropped');
    }
    const after = await pace(run.url, 1500);
    figure('emulation after 90 streams vanished, speed 1', after, 'x real', after >= 0.97, '>= 0.97');
    // At speed 4, and at 1000: the events of one stream.
    await post(run.url, 'speed', { speed: 4 });
    const four = await pace(run.url, 1000) / 4;
    figure('emulation at speed 4, as a share of 4', four, 'x', four > 3.5 / 4 && four < 4.5 / 4, '0.875 .. 1.125');
    await post(run.url, 'speed', { speed: 1000 });
    const frames = [];
    const req = http.get({ host: '127.0.0.1', port: run.port, path: '/api/events' }, (res) => {
      let buffer = '';
      res.on('data', (d) => {
        buffer += d;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const event = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (event.startsWith('data: ')) frames.push(JSON.parse(event.slice(6)).frames);
        }
      });
    });
    await sleep(2000);
    req.destroy();
    const steps = frames.slice(1).map((f, i) => f - frames[i]);
    figure('events of one stream in 2 s at speed 1000', frames.length, 'events', frames.length >= 30 && frames.length <= 121, '30 .. 121');
    figure('frames merged into one event, the most', Math.max(0, ...steps), 'frames', Math.max(0, ...steps) > 10, '> 10');
    await post(run.url, 'speed', { speed: 1 });
  } finally {
    for (const { res } of raw) res.destroy();
    await chromium.close().catch(() => {});
    await run.stop();
  }
}

async function answers() {
  const run = await serve('fxstrip');
  const host = `Host: 127.0.0.1:${run.port}\r\n`;
  try {
    const body = await timed(run.port, `POST /api/pause HTTP/1.1\r\n${host}Connection: close\r\n\r\n`);
    await post(run.url, 'resume');
    figure('a POST without a body, answered after', body.ms, 'ms', body.status === 200 && body.ms < 1000, '< 1000');
    const wrong = await timed(run.port, `PUT /api/press HTTP/1.1\r\n${host}Connection: close\r\n\r\n`);
    figure('a method the path does not take (405), answered after', wrong.ms, 'ms', wrong.status === 405 && wrong.ms < 1000, '< 1000');
    const slow = slowClients(200, 400, run.port);
    await Promise.all(slow.map((c) => c.connected));
    let worst = 0;
    for (let i = 0; i < 5; ++i) worst = Math.max(worst, (await timed(run.port, `GET /api/state HTTP/1.1\r\n${host}Connection: close\r\n\r\n`)).ms);
    for (const c of slow) c.stop();
    figure('GET /api/state beside 200 slow clients, the slowest of 5', worst, 'ms', worst < 1000, '< 1000');
    const burst = await Promise.all(Array.from({ length: 400 }, () => timed(run.port, `GET /api/state HTTP/1.1\r\n${host}Connection: close\r\n\r\n`)));
    const slowest = Math.max(...burst.map((a) => a.ms));
    figure('400 connections at once, the slowest answered after', slowest, 'ms', slowest < 900, '< 900');
  } finally {
    await run.stop();
  }
}

async function ending() {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const other = await serve('fxstrip');
    const slow = slowClients(3, 1000, other.port);
    await Promise.all(slow.map((c) => c.connected));
    const stream = await openStream(other.port);
    const t0 = performance.now();
    other.proc.kill(signal);
    const end = await Promise.race([other.exited, sleep(HANG_GUARD_MS).then(() => null)]);
    const took = performance.now() - t0;
    for (const c of slow) c.stop();
    stream.res.destroy();
    if (!end) other.proc.kill('SIGKILL');
    figure(`${signal} beside slow clients and a stream, ledsim ended after`, took, 'ms', end && took < 1500, '< 1500');
  }
}

async function redAfterPress() {
  const run = await serve('fxstrip');
  const chromium = await browser();
  try {
    const page = await chromium.newPage();
    await page.goto(run.url);
    await page.waitForSelector('[data-led="1.15"]');
    const press = await page.waitForSelector('::-p-aria(Press)');
    const t0 = performance.now();
    await press.click();
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-led]')].every((e) => /^#[0-9a-f]{2}0000$/.test(e.dataset.rgb) && e.dataset.rgb !== '#000000'),
      { timeout: HANG_GUARD_MS, polling: 20 });
    const ms = performance.now() - t0;
    figure('every lamp red after Press, on the page after', ms, 'ms', ms <= 2000, '<= 2000');
  } finally {
    await chromium.close();
    await run.stop();
  }
}

try {
  await pagesAndStreams();
  await answers();
  await ending();
  await redAfterPress();
} catch (e) {
  console.error(`bench: error: ${e.message}`);
  process.exit(2);
}
process.exit(missed ? 1 : 0);
