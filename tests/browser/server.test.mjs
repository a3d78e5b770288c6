// The browser view's server under misuse and load: unknown paths, bad bodies,
// an oversized body, requests from another site's page, twenty pages at once,
// pages that vanish mid-stream, and a host that is not loopback. Every server
// listens on 127.0.0.1 only. Nothing here asserts how fast the server or the
// emulation is (that is tests/browser/bench.mjs's): the waits are for
// conditions, each bounded by a hang guard, and the one rate checked is the
// server's ceiling of events, which a slow machine can only stay under.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { readdirSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { serve, browser, state, post, until, runLedsim, image, HANG_GUARD_MS } from './support.mjs';

// The server sends a stream at most 60 events a second: over a window of
// `seconds`, at most this many (one more for the window's ends).
const ceiling = (seconds) => 60 * seconds + 2;

// One request written as raw bytes on its own connection; resolves with the
// status, the headers (lower-case names), the whole answer and the time it
// took, once the server has answered (or closed).
function raw(text, port = run.port) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const sock = net.connect(port, '127.0.0.1', () => sock.write(text));
    let got = '';
    const done = () => {
      const head = got.split('\r\n\r\n')[0].split('\r\n');
      const headers = {};
      for (const line of head.slice(1)) {
        const colon = line.indexOf(':');
        if (colon > 0) headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      const m = head[0].match(/^HTTP\/1\.1 (\d{3}) /);
      resolve({ status: m ? Number(m[1]) : 0, headers, text: got, ms: performance.now() - t0 });
      sock.destroy();
    };
    sock.on('data', (d) => {
      got += d;
      // One answer is enough: its body is short and sent in one go.
      const end = got.indexOf('\r\n\r\n');
      const length = /\r\ncontent-length: *(\d+)/i.exec(got);
      if (end >= 0 && length && got.length >= end + 4 + Number(length[1])) done();
    });
    sock.on('end', done);
    sock.on('error', reject);
  });
}
const host = () => `Host: 127.0.0.1:${run.port}\r\n`;

let run;
before(async () => { run = await serve('fxstrip'); });
after(async () => { await run?.stop(); });

function request(method, path, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: run.port, method, path, headers }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('unknown paths get 404', async () => {
  for (const [method, path] of [['GET', '/nope'], ['GET', '/api/nope'], ['POST', '/api/nope'], ['PUT', '/api/nope'],
    ['GET', '/../etc/passwd'], ['GET', '/page.js/x']]) {
    const r = await request(method, path, method === 'POST' ? { body: '' } : {});
    assert.equal(r.status, 404, `${method} ${path}`);
  }
});

test('bad JSON or a speed out of range gets 400 and leaves the speed alone', async () => {
  assert.equal((await post(run.url, 'speed', { speed: 1 })).status, 200);
  for (const body of ['', 'not json', '{"speed": 2', '[]', '{}', '{"speed": "fast"}', '{"speed": null}', '{"speed": 0}',
    '{"speed": -1}', '{"speed": 0.0009}', '{"speed": 1000001}', '{"speed": 1e400}']) {
    const r = await post(run.url, 'speed', body);
    assert.equal(r.status, 400, `body ${JSON.stringify(body)}`);
    assert.ok((await r.json()).error, 'an error message');
  }
  assert.equal((await state(run.url)).speed, 1);
  for (const speed of [1 / 1024, 0.5, 1000000, 1]) {
    const r = await post(run.url, 'speed', { speed });
    assert.equal(r.status, 200, `speed ${speed}`);
    assert.equal((await r.json()).speed, speed);
  }
});

test('a body over 4 KB is refused, one of exactly 4 KB is taken', async () => {
  const json = '{"speed": 1}';
  const exact = json + ' '.repeat(4096 - json.length);
  assert.equal((await post(run.url, 'speed', exact)).status, 200);
  assert.equal((await post(run.url, 'speed', exact + ' ')).status, 413);
  assert.equal((await post(run.url, 'press', 'x'.repeat(64 * 1024))).status, 413);
});

test('a POST without a body or a Content-Length is answered at once', async () => {
  // The connection stays open: a server that waited for a body would give
  // up at its read deadline with an error, not this 200.
  const flag = (await state(run.url)).key_flag;
  const reply = await new Promise((resolve, reject) => {
    const sock = net.connect(run.port, '127.0.0.1', () => {
      sock.write(`POST /api/pause HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\nConnection: close\r\n\r\n`);
    });
    let text = '';
    sock.on('data', (d) => { text += d; });
    sock.on('end', () => resolve(text));
    sock.on('error', reject);
  });
  assert.match(reply, /^HTTP\/1\.1 200 /);
  assert.equal((await state(run.url)).paused, true);
  assert.equal((await post(run.url, 'resume')).status, 200);
  assert.equal((await state(run.url)).key_flag, flag);
});

test('requests another site\'s page could make are refused', async () => {
  const before = (await state(run.url)).key_flag;
  const cross = await request('POST', '/api/press', { headers: { Origin: 'http://evil.example' }, body: '' });
  assert.equal(cross.status, 403);
  const rebound = await request('GET', '/api/state', { headers: { Host: `evil.example:${run.port}` } });
  assert.equal(rebound.status, 403);
  const own = await request('POST', '/api/pause', { headers: { Origin: `http://127.0.0.1:${run.port}` }, body: '' });
  assert.equal(own.status, 200);
  assert.equal((await post(run.url, 'resume')).status, 200);
  assert.equal((await state(run.url)).key_flag, before, 'the refused press did not happen');
});

// The emulation goes on: its emulated time moves past where it stood.
async function emulationMoves(what) {
  const a = await state(run.url);
  await until(async () => (await state(run.url)).ms > a.ms, HANG_GUARD_MS, what);
}

// Opens an event stream and resolves at its first event.
function openStream() {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: run.port, path: '/api/events' }, (res) => {
      let events = 0;
      res.on('data', (d) => { events += (String(d).match(/^data: /gm) ?? []).length; });
      res.once('data', () => resolve({ req, res, events: () => events }));
    });
    req.on('error', reject);
  });
}

test('20 pages open follow the run at speed 1, at most 60 updates a second each', async () => {
  const chromium = await browser();
  let raw = [];
  try {
    await post(run.url, 'speed', { speed: 1 });
    if ((await state(run.url)).effect === 0) await post(run.url, 'press');  // the link busy: the red breathing
    const pages = [];
    for (let i = 0; i < 20; ++i) {
      const page = await chromium.newPage();
      await page.goto(run.url);
      pages.push(page);
    }
    // The pages share one stream; twenty more from outside load the server.
    raw = await Promise.all(Array.from({ length: 20 }, openStream));
    await Promise.all(pages.map((p) => p.waitForFunction(() => window.ledsim.updates > 0)));
    assert.equal((await state(run.url)).streams, 21);
    const counts = async () => [...await Promise.all(pages.map((p) => p.evaluate(() => window.ledsim.updates))),
      ...raw.map((s) => s.events())];
    const before = await counts();
    const t0 = performance.now();
    // Every page and stream gets further updates: each follows the run.
    await until(async () => (await counts()).every((c, i) => c >= before[i] + 3), HANG_GUARD_MS,
      'three more updates on every page and stream');
    // Over a window of at least three seconds, none gets more than the ceiling.
    const rest = 3000 - (performance.now() - t0);
    if (rest > 0) await new Promise((r) => setTimeout(r, rest));
    const after = await counts();
    const seconds = (performance.now() - t0) / 1000;
    after.forEach((c, i) => assert.ok(c - before[i] <= ceiling(seconds),
      `${c - before[i]} updates in ${seconds.toFixed(2)} s on ${i < 20 ? 'page' : 'stream'} ${i % 20}`));
  } finally {
    for (const { res } of raw) res.destroy();
    await chromium.close();
  }
  await until(async () => (await state(run.url)).streams === 0, HANG_GUARD_MS, 'the streams of the closed pages to end');
});

test('frames faster than 60 a second are merged: at most 60 events a second, each the newest', async () => {
  if ((await state(run.url)).effect === 0) await post(run.url, 'press');
  assert.equal((await post(run.url, 'speed', { speed: 1000 })).status, 200);
  const frames = [];
  let t0 = 0;
  const req = http.get({ host: '127.0.0.1', port: run.port, path: '/api/events' }, (res) => {
    let buffer = '';
    res.on('data', (d) => {
      buffer += d;
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const event = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (event.startsWith('data: ')) {
          if (frames.length === 0) t0 = performance.now();
          frames.push(JSON.parse(event.slice(6)).frames);
        }
      }
    });
  });
  // At 1000 times real time the link latches far more than 60 frames a
  // second: an event comes that skips frames (they merged into it), and the
  // window is at least two seconds long for the ceiling.
  const merged = () => frames.slice(1).some((f, i) => f - frames[i] > 1);
  try {
    await until(() => merged() && performance.now() - t0 >= 2000, HANG_GUARD_MS, 'an event that merged frames');
  } finally {
    req.destroy();
  }
  const seconds = (performance.now() - t0) / 1000;
  assert.equal((await post(run.url, 'speed', { speed: 1 })).status, 200);
  assert.ok(frames.length <= ceiling(seconds), `${frames.length} events in ${seconds.toFixed(2)} s`);
  const steps = frames.slice(1).map((f, i) => f - frames[i]);
  assert.ok(steps.every((d) => d >= 0), 'frame counts never go back');
});

test('pages that vanish mid-stream cost nothing', async () => {
  await until(async () => (await state(run.url)).streams === 0, HANG_GUARD_MS, 'no stream open');
  for (let round = 0; round < 3; ++round) {
    const streams = await Promise.all(Array.from({ length: 30 }, openStream));
    assert.equal((await state(run.url)).streams, 30);
    for (const { res } of streams) res.socket.destroy();  // gone, with no goodbye
    await until(async () => (await state(run.url)).streams === 0, HANG_GUARD_MS, 'the vanished streams to be dropped');
  }
  // While paused nothing is sent but a comment now and then: still noticed.
  assert.equal((await post(run.url, 'pause')).status, 200);
  const paused = await Promise.all(Array.from({ length: 10 }, openStream));
  for (const { res } of paused) res.socket.destroy();
  await until(async () => (await state(run.url)).streams === 0, HANG_GUARD_MS, 'vanished streams dropped while paused');
  assert.equal((await post(run.url, 'resume')).status, 200);
  await emulationMoves('the emulation to go on afterwards');
});

test('a host other than loopback is warned about; loopback hosts are not', async () => {
  // 192.0.2.1 is a documentation address no machine has: the warning comes
  // before the attempt to listen, which then fails with one error line.
  const far = await runLedsim([image('fxstrip'), '--serve', '192.0.2.1:0', '--until-ms', '10']);
  assert.match(far.err, /^ledsim: warning: 192\.0\.2\.1 is not a loopback address/m);
  assert.match(far.err, /^ledsim: error: cannot listen on http:\/\/192\.0\.2\.1:0\//m);
  assert.equal(far.code, 2);
  for (const host of ['127.0.0.1', 'localhost', '127.0.0.2']) {
    const near = await runLedsim([image('fxstrip'), '--serve', `${host}:0`, '--until-ms', '10']);
    assert.equal(near.code, 0, near.err);
    assert.doesNotMatch(near.err, /warning/);
    assert.match(near.out, new RegExp(`http://${host.replace(/\./g, '\\.')}:\\d+/`));
  }
});

test('bad --serve values are one error line and exit status 2', async () => {
  for (const value of ['', 'abc', '70000', '-1', ':8080', '[::1', '[::1]8080', 'host:port', '::1:80']) {
    const r = await runLedsim([image('fxstrip'), '--serve', value, '--until-ms', '10']);
    assert.equal(r.code, 2, `--serve ${JSON.stringify(value)}: ${r.err}`);
    const lines = r.err.trim().split('\n');
    assert.equal(lines.length, 1, r.err);
    assert.match(lines[0], /^ledsim: error: /);
  }
});

test('a method a path does not take gets 405 and the methods it takes, at once', async () => {
  const cases = [
    ['GET', '/api/press', 'POST'], ['GET', '/api/speed', 'POST'], ['HEAD', '/api/pause', 'POST'],
    ['PUT', '/api/press', 'POST'], ['PATCH', '/api/speed', 'POST'], ['DELETE', '/api/state', 'GET, HEAD'],
    ['POST', '/api/state', 'GET, HEAD'], ['PUT', '/', 'GET, HEAD'], ['PATCH', '/page.js', 'GET, HEAD'],
  ];
  for (const [method, path, allow] of cases) {
    // Neither a body nor a Content-Length: nothing is left to wait for.
    const r = await raw(`${method} ${path} HTTP/1.1\r\n${host()}Connection: close\r\n\r\n`);
    assert.equal(r.status, 405, `${method} ${path}`);
    assert.equal(r.headers.allow, allow, `${method} ${path}: Allow`);
  }
  // With a body that is never read: answered, and the connection closed
  // (what follows the body is no request).
  const r = await raw(`PUT /api/press HTTP/1.1\r\n${host()}Content-Length: 5\r\n\r\nhello`);
  assert.equal(r.status, 405);
  assert.equal(r.headers.connection, 'close');
});

test('requests whose framing or Host can be read two ways get 400 and do nothing', async () => {
  const before = await state(run.url);
  assert.equal(before.paused, false);
  const p = run.port;
  const cases = {
    'two Content-Length values': `POST /api/pause HTTP/1.1\r\n${host()}Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello`,
    'a Content-Length list that differs': `POST /api/pause HTTP/1.1\r\n${host()}Content-Length: 0, 5\r\n\r\nhello`,
    'Content-Length with Transfer-Encoding': `POST /api/pause HTTP/1.1\r\n${host()}Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n`,
    'two Host lines': `POST /api/pause HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\nHost: 127.0.0.1:${p}\r\nContent-Length: 0\r\n\r\n`,
    'no Host': `POST /api/pause HTTP/1.1\r\nContent-Length: 0\r\n\r\n`,
    'a GET with two Content-Length values': `GET /api/state HTTP/1.1\r\n${host()}Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy`,
  };
  for (const [what, text] of Object.entries(cases)) {
    const r = await raw(text);
    assert.equal(r.status, 400, what);
    assert.equal(r.headers.connection, 'close', `${what}: the connection closes`);
  }
  const after = await state(run.url);
  assert.equal(after.paused, false, 'no refused pause took effect');
  // The same value twice is one length (and is taken).
  const same = await raw(`POST /api/pause HTTP/1.1\r\n${host()}Content-Length: 0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  assert.equal(same.status, 200);
  assert.equal((await post(run.url, 'resume')).status, 200);
});

test('only the canonical loopback names pass the Host check', async () => {
  const p = run.port;
  for (const name of ['0127.0.0.1', '127.-0.0.1', '127.0.0.4294967297', '127.1', '127.0.0.01', '127.0.0.256',
    '127.0.0.1.', '2130706433', '0x7f.0.0.1', '127.0.0.1 ', '[::ffff:127.0.0.1]', 'localhost.evil.example']) {
    const r = await raw(`GET /api/state HTTP/1.1\r\nHost: ${name}:${p}\r\nConnection: close\r\n\r\n`);
    assert.equal(r.status, 403, `Host ${JSON.stringify(name)}`);
  }
  for (const name of ['127.0.0.1', 'localhost', 'LocalHost', '127.0.0.2', '127.255.0.10', '[::1]']) {
    const r = await raw(`GET /api/state HTTP/1.1\r\nHost: ${name}:${p}\r\nConnection: close\r\n\r\n`);
    assert.equal(r.status, 200, `Host ${JSON.stringify(name)}`);
  }
  const wrongPort = await raw(`GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${p + 1}\r\nConnection: close\r\n\r\n`);
  assert.equal(wrongPort.status, 403);
});

test('POST answers and GET /api/state agree: the press taken, the speed written alike', async () => {
  const flag = (await state(run.url)).key_flag;
  const pressed = await (await post(run.url, 'press')).json();
  assert.equal(pressed.key_flag, (flag + 1) % 14, 'the answer shows the press taken');
  assert.equal((await state(run.url)).key_flag, pressed.key_flag);
  for (const speed of [4, 0.5, 1]) {
    const answer = await (await post(run.url, 'speed', { speed })).text();
    const got = await (await fetch(run.url + 'api/state')).text();
    const token = (t) => /"speed":([^,}]*)/.exec(t)[1];
    assert.equal(token(answer), token(got), `speed ${speed} written alike`);
  }
  // Back to idle for the tests after this one.
  while ((await state(run.url)).key_flag !== 0) await post(run.url, 'press');
});

// Opens `n` connections that send a request one byte every `gapMs`.
function slowClients(n, gapMs, port = run.port) {
  const text = `GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Pad: ${'a'.repeat(200)}\r\n\r\n`;
  return Array.from({ length: n }, () => {
    const sock = net.connect(port, '127.0.0.1');
    let i = 0;
    const timer = setInterval(() => { if (i < text.length && !sock.destroyed) sock.write(text[i++]); }, gapMs);
    // cut: closed (by the server, or as ledsim ended); answered: the server
    // answered first, as it does (400) when it cuts one off at its deadline.
    const client = { sock, cut: false, answered: false, stop: () => { clearInterval(timer); sock.destroy(); } };
    client.connected = new Promise((resolve) => sock.on('connect', resolve));
    sock.on('data', () => { client.answered = true; });
    client.closed = new Promise((resolve) => sock.on('close', () => {
      clearInterval(timer);
      client.cut = true;
      resolve(performance.now());
    }));
    sock.on('error', () => {});
    return client;
  });
}

test('clients sending their request slowly are cut off and hold nobody up', async () => {
  const t0 = performance.now();
  const slow = slowClients(200, 400);
  try {
    await Promise.all(slow.map((c) => c.connected));
    // Answered while every slow client still holds its connection: none of
    // them holds the answer up until it is cut off.
    for (let i = 0; i < 5; ++i) {
      const r = await raw(`GET /api/state HTTP/1.1\r\n${host()}Connection: close\r\n\r\n`);
      assert.equal(r.status, 200);
      const cut = slow.filter((c) => c.cut).length;
      assert.equal(cut, 0, `GET /api/state answered only after ${cut} of the slow clients were cut off`);
    }
    // Each has 5 s for its request; none is let through for ever.
    const ends = await Promise.race([Promise.all(slow.map((c) => c.closed)),
      new Promise((r) => setTimeout(() => r(null), HANG_GUARD_MS))]);
    assert.ok(ends, 'every slow client was cut off');
    assert.ok(Math.min(...ends) - t0 >= 4000, 'none before its 5 s');
  } finally {
    for (const c of slow) c.stop();
  }
});

// How long the slowest waits (a stall: a connection refused by a full listen
// queue is retried after a second) is the benchmark's figure.
test('a burst of 400 new connections is answered, every one', async () => {
  const answers = await Promise.all(Array.from({ length: 400 }, () =>
    raw(`GET /api/state HTTP/1.1\r\n${host()}Connection: close\r\n\r\n`)));
  assert.equal(answers.length, 400);
  assert.ok(answers.every((a) => a.status === 200), 'every connection answered 200');
});

test('Ctrl-C and SIGTERM end ledsim at once beside slow clients and open streams', async () => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const other = await serve('fxstrip');
    const slow = slowClients(3, 1000, other.port);
    const firstEvent = new Promise((resolve) => {
      const stream = http.get({ host: '127.0.0.1', port: other.port, path: '/api/events' }, (res) => {
        res.once('data', () => resolve(stream));
        res.on('error', () => {});
      });
      stream.on('error', () => {});
    });
    // The slow clients connected and the stream open with its first event.
    await Promise.all(slow.map((c) => c.connected));
    const stream = await firstEvent;
    other.proc.kill(signal);
    const end = await Promise.race([other.exited, new Promise((r) => setTimeout(() => r(null), HANG_GUARD_MS))]);
    for (const c of slow) c.stop();
    stream.destroy();
    if (!end) other.proc.kill('SIGKILL');
    assert.ok(end, `${signal}: ledsim still running after the hang guard's ${HANG_GUARD_MS} ms`);
    // Had it waited for the slow clients, the server would have cut each
    // off at its 5 s deadline with an answer first.
    const held = slow.filter((c) => c.answered).length;
    assert.equal(held, 0, `${signal}: ${held} slow clients were answered (cut off) before ledsim ended`);
  }
});

test('an idle server holds a handful of threads', async () => {
  const other = await serve('fxstrip');
  try {
    // A page's worth of requests, then nothing for a while.
    await Promise.all(Array.from({ length: 30 }, () => state(other.url)));
    const threads = () => readdirSync(`/proc/${other.proc.pid}/task`).length;
    await until(() => threads() <= 6, HANG_GUARD_MS, `at most 6 threads while idle (${threads()} now)`);
    // And still answers.
    assert.equal((await fetch(other.url + 'api/state')).status, 200);
  } finally {
    await other.stop();
  }
});

test('the page\'s presses are recorded, and the recording replays the run to the same frames', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'ledsim-record-'));
  try {
    const rec = path.join(dir, 'rec.scn');
    const served = path.join(dir, 'served.jsonl');
    const replayed = path.join(dir, 'replayed.jsonl');
    const own = await serve('fxstrip', ['--record', rec, '--frames', served, '--speed', '8']);
    // Each answer comes once the firmware has taken the press.
    const first = await (await post(own.url, 'press')).json();
    const second = await (await post(own.url, 'press')).json();
    assert.ok(second.cycle >= first.cycle, 'the second press comes after the first');
    const ended = await own.stop();
    assert.match(ended.out, /button interrupts: 2\n/, ended.out);
    const text = readFileSync(rec, 'utf8');
    assert.equal((text.match(/^press at \d+cycles$/gm) ?? []).length, 2, text);
    assert.match(text, /^timing core flash-wait 0 bus-wait 0$/m, text);
    const again = await runLedsim([image('fxstrip'), '--scenario', rec, '--frames', replayed], 60000);
    assert.equal(again.code, 0, again.out + again.err);
    assert.match(again.out, /button interrupts: 2\n/, again.out);
    assert.equal(readFileSync(replayed, 'utf8'), readFileSync(served, 'utf8'), 'the same frames at the same cycles');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
