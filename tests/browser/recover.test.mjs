// The page recovers: restored by Back it follows the run again, a page
// whose event stream the server refuses (all its streams taken) says the
// server is busy and follows the run once streams are free, and a page whose
// ledsim was stopped says it is reconnecting and shows the run of a ledsim
// started again on the same address. In the browser BROWSER names
// (support.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { serve, browser, state, post, until, freePort, HANG_GUARD_MS } from './support.mjs';

let b;
before(async () => { b = await browser(); });
after(async () => { await b?.close(); });

const updates = (page) => page.evaluate(() => window.ledsim.updates);
const statusText = (page) => page.$eval('#connection', (e) => e.textContent);

test('Back to the page from another address: the page follows the run again', async () => {
  const run = await serve('fxstrip');
  try {
    const page = await b.newPage();
    await page.goto(run.url);
    await page.waitForFunction(() => window.ledsim.updates > 0, { timeout: HANG_GUARD_MS });
    await page.evaluate(() => { window.keptAcrossBack = true; });
    await page.goto(run.url + 'api/state');
    // Back as the reader does it (a page restored from the cache fires no load event to wait for).
    await page.evaluate(() => history.back());
    await page.waitForFunction(() => location.pathname === '/' && document.querySelector('[data-led="1.15"]'),
      { timeout: HANG_GUARD_MS, polling: 100 });
    const restored = await page.evaluate(() => window.keptAcrossBack === true);
    console.log(`# the page came back ${restored ? 'from the back/forward cache' : 'loaded anew'}`);
    const u0 = await updates(page);
    const t0 = await page.evaluate(() => window.ledsim.state.ms);
    await until(async () => (await updates(page)) > u0 + 10, HANG_GUARD_MS, 'updates after Back');
    await until(async () => (await page.evaluate(() => window.ledsim.state.ms)) > t0 + 1000, HANG_GUARD_MS,
      'the emulated time to move after Back');
    assert.equal(await statusText(page), 'live');
    await post(run.url, 'press');
    await page.waitForFunction(() => /^#(?!000000)/.test(document.querySelector('[data-led="1.0"]')?.dataset.rgb), { timeout: HANG_GUARD_MS });
    await page.close();
  } finally {
    await run.stop();
  }
});

test('streams refused while the server\'s are taken: "busy", then live once they are free', async () => {
  const run = await serve('fxstrip');
  const held = [];
  try {
    for (let i = 0; i < 64; ++i) {
      await new Promise((resolve, reject) => {
        const req = http.get({ host: '127.0.0.1', port: run.port, path: '/api/events' }, (res) => {
          held.push(res);
          res.once('data', resolve);
        });
        req.on('error', reject);
      });
    }
    assert.equal((await state(run.url)).streams, 64);
    const page = await b.newPage();
    await page.goto(run.url);
    await page.waitForFunction(() => /busy/.test(document.querySelector('#connection').textContent), { timeout: HANG_GUARD_MS });
    const text = await statusText(page);
    assert.doesNotMatch(text, /ended|stopped/, 'the run is alive: ' + text);
    assert.equal(await updates(page), 0);
    // A second tab of the same server while it is busy.
    const second = await b.newPage();
    await second.goto(run.url);
    await second.waitForFunction(() => /busy/.test(document.querySelector('#connection').textContent), { timeout: HANG_GUARD_MS });

    for (const r of held) r.destroy();
    held.length = 0;
    for (const p of [page, second]) {
      await p.waitForFunction(() => window.ledsim.updates > 0 && document.querySelector('#connection').textContent === 'live',
        { timeout: HANG_GUARD_MS, polling: 100 });  // a tab behind another gets no animation frames
    }
    // And a reload.
    await second.reload();
    await second.waitForFunction(() => window.ledsim.updates > 0, { timeout: HANG_GUARD_MS });
    await page.close();
    await second.close();
  } finally {
    for (const r of held) r.destroy();
    await run.stop();
  }
});

test('ledsim stopped and started again on the same port: the open page shows the new run, no reload', async () => {
  // Hang guard only: the page tries again within seconds; the waits end as soon as it has.
  const HANG_MS = 30000;
  const at = `127.0.0.1:${await freePort()}`;
  const first = await serve('fxstrip', [], undefined, { at });
  let second = null;
  try {
    const page = await b.newPage();
    await page.goto(first.url);
    await page.waitForFunction(() => window.ledsim.updates > 0 && document.querySelector('#connection').textContent === 'live',
      { timeout: HANG_MS });
    // The first run pressed once: the second, from reset, shows key_flag 0 again.
    await post(first.url, 'press');
    await page.waitForFunction(() => document.querySelector('#key-flag').textContent === '1', { timeout: HANG_MS });
    const old = await state(first.url);
    await page.evaluate(() => { window.keptWithoutReload = true; });

    const end = await first.stop();
    assert.equal(end.code, 130, end.err);
    await page.waitForFunction(() => /reconnecting…/.test(document.querySelector('#connection').textContent),
      { timeout: HANG_MS });
    for (const id of ['press', 'pause', 'speed']) {
      assert.equal(await page.$eval('#' + id, (e) => e.disabled), true, `#${id} disabled while ledsim is gone`);
    }

    second = await serve('fxstrip', [], undefined, { at });
    assert.equal(second.url, first.url, 'the same address');
    const fresh = await state(second.url);
    assert.notEqual(fresh.run, old.run, 'another run');
    await page.waitForFunction((run) => window.ledsim.state?.run === run &&
      document.querySelector('#connection').textContent === 'live', { timeout: HANG_MS }, fresh.run);
    assert.equal(await page.evaluate(() => window.keptWithoutReload), true, 'the page was not loaded again');
    assert.equal(await page.$eval('#key-flag', (e) => e.textContent), '0', 'the new run from reset');
    assert.equal(await page.evaluate(() => window.ledsim.state.ended), null);
    for (const id of ['press', 'pause', 'speed']) {
      assert.equal(await page.$eval('#' + id, (e) => e.disabled), false, `#${id} enabled for the new run`);
    }
    // And its button reaches the new run.
    await page.click('#press');
    await until(async () => (await state(second.url)).presses === 1, HANG_MS, 'the page\'s press on the new run');
    await page.waitForFunction(() => document.querySelector('#key-flag').textContent === '1', { timeout: HANG_MS });
    await page.close();
  } finally {
    await first.stop();
    await second?.stop();
  }
});
