// The page for everyone: axe-core finds no serious or critical violation in
// any state of the page, a phone's screen shows every lamp without sideways
// scrolling, forced (high-contrast) colours keep the lamps' colours, and the
// keyboard hint holds. In the browser BROWSER names (support.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdirSync } from 'node:fs';
import { serve, browser, BROWSER, state, post, until, axeSerious, HANG_GUARD_MS } from './support.mjs';

const SHOTS = process.env.LEDSIM_SCREENSHOTS;
const PHONE = BROWSER === 'firefox' ? { width: 375, height: 667 } : { width: 375, height: 667, isMobile: true, hasTouch: true };

let b;
before(async () => { b = await browser(); });
after(async () => { await b?.close(); });

async function open(run, viewport) {
  const page = await b.newPage();
  if (viewport) await page.setViewport(viewport);
  // The page's POST requests, in order, as it makes them (window.posts).
  await page.evaluateOnNewDocument(() => {
    window.posts = [];
    const send = window.fetch.bind(window);
    window.fetch = (path, init) => {
      if (init?.method === 'POST') window.posts.push(String(path));
      return send(path, init);
    };
  });
  await page.goto(run.url);
  await page.waitForFunction(() => window.ledsim.updates > 0, { timeout: HANG_GUARD_MS });
  return page;
}

// Two frames of the page drawn: a change of the viewport has been laid out,
// and whatever the last input's handlers started has begun.
const nextFrames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Holds the server's event streams (64) until released.
async function holdStreams(run, n = 64) {
  const held = [];
  for (let i = 0; i < n; ++i) {
    await new Promise((resolve, reject) => {
      const req = http.get({ host: '127.0.0.1', port: run.port, path: '/api/events' }, (res) => {
        held.push(res);
        res.once('data', resolve);
      });
      req.on('error', reject);
    });
  }
  return () => { for (const r of held) r.destroy(); };
}

test('no serious or critical axe-core violation in any state of the page', async () => {
  const found = [];
  const check = async (page, what) => { for (const v of await axeSerious(page)) found.push(`${what}: ${v}`); };
  const run = await serve('fxstrip');
  try {
    const page = await open(run);
    await check(page, 'fxstrip idle');
    await (await page.waitForSelector('#press')).click();
    await page.waitForFunction(() => window.ledsim.state.effect === 1);
    await check(page, 'fxstrip lit');
    await (await page.waitForSelector('#pause')).click();
    await page.waitForFunction(() => window.ledsim.state.paused);
    await check(page, 'fxstrip paused');
    await page.click('#pause');
    await page.setViewport(PHONE);
    await nextFrames(page);
    await check(page, 'fxstrip on a phone');
    await page.close();

    const release = await holdStreams(run);
    const busy = await b.newPage();
    await busy.goto(run.url);
    await busy.waitForFunction(() => /busy/.test(document.querySelector('#connection').textContent), { timeout: HANG_GUARD_MS });
    await check(busy, 'fxstrip, the server busy');
    release();
    await busy.close();
  } finally {
    await run.stop();
  }
  const quad = await serve('quadchain');
  try {
    const page = await open(quad);
    await check(page, 'quadchain');
    await page.setViewport(PHONE);
    await nextFrames(page);
    await check(page, 'quadchain on a phone');
    await page.close();
  } finally {
    await quad.stop();
  }
  const short = await serve('fxstrip', [], 1500);
  const page = await open(short);
  await page.waitForFunction(() => /ended/.test(document.querySelector('#connection').textContent), { timeout: HANG_GUARD_MS });
  await check(page, 'fxstrip, the run ended');
  await page.close();
  await short.exited;
  assert.deepEqual(found, []);
});

// The colour the browser painted at the middle of `selector`.
async function paintedAt(page, selector) {
  const box = await (await page.$(selector)).boundingBox();
  const png = await page.screenshot({ encoding: 'base64', clip: { x: box.x + box.width / 2 - 1, y: box.y + box.height / 2 - 1, width: 2, height: 2 } });
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const [r, gr, bl] = g.getImageData(0, 0, 1, 1).data;
    return '#' + [r, gr, bl].map((v) => v.toString(16).padStart(2, '0')).join('');
  }, png);
}

test('forced (high-contrast) colours keep the lamps\' colours', async () => {
  // Chromium emulates the mode per page; Firefox takes it from its
  // preference to use the reader's colours instead of the page's.
  // A browser of its own: the earlier states' pages must not share it.
  const forced = await browser(BROWSER === 'firefox' ? { prefs: { 'browser.display.document_color_use': 2 } } : {});
  const run = await serve('quadchain');
  try {
    const page = await forced.newPage();
    if (BROWSER !== 'firefox') {
      const cdp = await page.createCDPSession();
      await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'forced-colors', value: 'active' }] });
    }
    await page.goto(run.url);
    await until(async () => (await state(run.url)).frames >= 3, HANG_GUARD_MS, 'the pattern frame');
    // The lamps exist once the page has its first state: the wait's test
    // must not throw before that, or the wait stops polling and times out.
    await page.waitForFunction(() => document.querySelector('[data-led="4.15"]')?.dataset.rgb === '#ffffff',
      { timeout: HANG_GUARD_MS })
      .catch(async (e) => {
        const seen = await page.evaluate(() => ({
          rgb: document.querySelector('[data-led="4.15"]')?.dataset.rgb,
          connection: document.querySelector('#connection').textContent,
          updates: window.ledsim.updates,
        }));
        throw new Error(`${e.message}; the page showed ${JSON.stringify(seen)}`);
      });
    assert.ok(await page.evaluate(() => matchMedia('(forced-colors: active)').matches), 'forced colours are on');
    const expected = { '1.0': '#ff0000', '2.0': '#00ff00', '3.0': '#0000ff', '1.1': '#ffffff', '4.15': '#ffffff' };
    for (const [led, rgb] of Object.entries(expected)) {
      assert.equal(await paintedAt(page, `[data-led="${led}"]`), rgb, `lamp ${led}`);
    }
    await page.close();
  } finally {
    await run.stop();
    if (forced !== b) await forced.close();
  }
});

test('on a 375 x 667 phone every lamp is in view and nothing scrolls sideways', async () => {
  for (const name of ['fxstrip', 'quadchain']) {
    const run = await serve(name);
    try {
      const page = await open(run, PHONE);
      if (name === 'fxstrip') await post(run.url, 'press');
      await nextFrames(page);
      const m = await page.evaluate(() => {
        const board = document.querySelector('#board');
        return {
          page: document.documentElement.scrollWidth,
          view: window.innerWidth,
          board: [board.scrollWidth, board.clientWidth],
          lamps: [...document.querySelectorAll('[data-led]')].map((e) => {
            const r = e.getBoundingClientRect();
            return { led: e.dataset.led, left: r.left, right: r.right, width: r.width };
          }),
        };
      });
      assert.equal(m.view, 375, `${name}: the viewport`);
      assert.ok(m.page <= m.view, `${name}: the page is ${m.page} px wide on a ${m.view} px screen`);
      assert.ok(m.board[0] <= m.board[1], `${name}: the board scrolls (${m.board[0]} px in ${m.board[1]} px)`);
      assert.equal(m.lamps.length, name === 'fxstrip' ? 16 : 64);
      for (const l of m.lamps) {
        assert.ok(l.left >= 0 && l.right <= m.view, `${name}: lamp ${l.led} at ${l.left}..${l.right} px`);
        assert.ok(l.width >= 24, `${name}: lamp ${l.led} is ${l.width} px wide`);  // a target a finger can hit
      }
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await new Promise((r) => setTimeout(r, 1500));
        await page.screenshot({ path: `${SHOTS}/serve-${name}-phone-${BROWSER}.png`, fullPage: true });
      }
      await page.close();
    } finally {
      await run.stop();
    }
  }
});

test('Space works the focused control, elsewhere the board\'s button; an ended run\'s controls are disabled', async () => {
  // A run long enough for the Space presses on any machine, then run out at
  // the top speed.
  const run = await serve('fxstrip', [], 60000);
  try {
    const page = await open(run);
    // Pause, then Resume with the mouse: the focus stays on that button.
    await page.click('#pause');
    await page.waitForFunction(() => window.ledsim.state.paused);
    await page.click('#pause');
    await page.waitForFunction(() => !window.ledsim.state.paused);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pause');
    // Space works it as a keyboard user expects of the focused button.
    await page.keyboard.press(' ');
    await until(async () => (await state(run.url)).paused === true, HANG_GUARD_MS, 'Space on the focused Pause to pause');
    await page.waitForSelector('::-p-aria(Resume)');  // as the reader sees it before pressing again
    await page.keyboard.press(' ');
    await until(async () => (await state(run.url)).paused === false, HANG_GUARD_MS, 'Space on the focused Resume to resume');
    assert.equal((await state(run.url)).presses, 0, 'Space on the focused button pressed nothing');
    // Escape leaves the button; then Space is the board's button.
    await page.keyboard.press('Escape');
    await page.keyboard.press(' ');
    await until(async () => (await state(run.url)).presses === 1, HANG_GUARD_MS, 'Space after Escape to press');
    assert.equal((await state(run.url)).key_flag, 1);
    assert.match(await page.$eval('#hint', (e) => e.textContent), /Space works the focused control \(Esc leaves it\); anywhere else it presses the board's button/);

    assert.equal((await post(run.url, 'speed', { speed: 1000000 })).status, 200);
    await page.waitForFunction(() => /the run has ended/.test(document.querySelector('#connection').textContent), { timeout: HANG_GUARD_MS });
    for (const id of ['press', 'pause', 'speed']) {
      assert.equal(await page.$eval('#' + id, (e) => e.disabled), true, `#${id} disabled once the run has ended`);
    }
    assert.match(await page.$eval('#connection', (e) => e.textContent), /cycle limit/);
    await page.close();
    await run.exited;
  } finally {
    // A run left paused by a failure would never reach its end.
    if (run.proc.exitCode === null && run.proc.signalCode === null) await run.stop();
  }
});
