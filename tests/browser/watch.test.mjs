// --serve --watch: a rebuild of the image (the file at IMAGE's path replaced
// by a rename, or written again in place) starts a new run from reset on the
// same server, and an open page follows it on the event stream it has, with
// no reload and no new stream; a replacement that cannot be run is one line
// on stderr and a notice on the page while the run before goes on; a run
// that ends by itself stays on the page until the next image. In the browser
// BROWSER names (support.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { serve, browser, state, post, until, runLedsim, image, axeSerious } from './support.mjs';

let b;
before(async () => { b = await browser(); });
after(async () => { await b?.close(); });

// Hang guard only: a replacement is noticed within about half a second;
// every wait ends as soon as the page or the state shows what it waits for.
const HANG_MS = 20000;

// A rebuild as a linker or `cp` then `mv` does it: the whole file written
// beside the target, then renamed over it.
function replace(target, bytes) {
  const temp = path.join(path.dirname(target), '.board.elf.new');
  writeFileSync(temp, bytes);
  renameSync(temp, target);
}

const newRun = (page, old) => page.waitForFunction((id) => window.ledsim.state && window.ledsim.state.run !== id,
  { timeout: HANG_MS }, old);
const pageShows = (page) => page.evaluate(() => ({
  run: window.ledsim.state.run,
  lamps: document.querySelectorAll('[data-led]').length,
  keyFlag: document.querySelector('#key-flag').textContent,
  status: document.querySelector('#connection').textContent,
  notice: document.querySelector('#notice').hidden ? null : document.querySelector('#notice').textContent,
  opens: window.ledsim.opens,
}));
const cannotRun = (text) => text.split('\n').filter((l) => /cannot be run/.test(l));

test('replaced by a rename, then by a file that is no image, then written again in place', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'ledsim-watch-'));
  const elf = path.join(dir, 'board.elf');
  copyFileSync(image('quadchain'), elf);
  const run = await serve('quadchain', ['--watch'], undefined, { elf });
  try {
    const page = await b.newPage();
    await page.goto(run.url);
    await page.waitForFunction(() => document.querySelectorAll('[data-led]').length === 64 &&
      document.querySelector('#connection').textContent === 'live', { timeout: HANG_MS });
    const first = await state(run.url);
    assert.equal(first.key_flag, null, 'quadchain has no key_flag');
    assert.equal(first.drivers.length, 4);
    assert.equal(first.image, 'board.elf');
    assert.equal(first.image_error, null);
    const opens = (await pageShows(page)).opens;
    assert.equal(opens, 1);

    // fxstrip in its place: one driver, key_flag 0 at reset.
    replace(elf, readFileSync(image('fxstrip')));
    await newRun(page, first.run);
    const second = await state(run.url);
    assert.notEqual(second.run, first.run);
    assert.equal(second.key_flag, 0);
    assert.equal(second.drivers.length, 1);
    assert.equal(second.presses, 0);
    assert.equal(second.ended, null);
    assert.equal(second.streams, 1, 'the page kept its one stream');
    let shown = await pageShows(page);
    assert.equal(shown.run, second.run);
    assert.equal(shown.lamps, 16);
    assert.equal(shown.keyFlag, '0');
    assert.equal(shown.status, 'live');
    assert.equal(shown.notice, null);
    assert.equal(shown.opens, opens, 'no reconnection');
    // The new run takes the page's button.
    await page.click('#press');
    await until(async () => (await state(run.url)).key_flag === 1, HANG_MS, 'key_flag 1 in the new run');

    // Not an image: reported once, and fxstrip runs on.
    replace(elf, 'not an image\n');
    const failed = await until(async () => { const s = await state(run.url); return s.image_error ? s : null; },
      HANG_MS, 'the replacement reported');
    assert.match(failed.image_error, /cannot be run: .*board\.elf.*; the run before goes on/);
    assert.equal(failed.run, second.run, 'the same run');
    assert.equal(failed.key_flag, 1);
    await until(async () => (await state(run.url)).cycle > failed.cycle, HANG_MS, 'the run going on');
    await page.waitForFunction(() => !document.querySelector('#notice').hidden, { timeout: HANG_MS });
    shown = await pageShows(page);
    assert.match(shown.notice, /cannot be run/);
    assert.equal(shown.run, second.run);
    assert.equal(shown.status, 'live');
    assert.deepEqual(await axeSerious(page), [], 'the page with its notice, for everyone');
    const lines = cannotRun(run.stderr());
    assert.equal(lines.length, 1, run.stderr());
    assert.match(lines[0], /^ledsim: warning: the replaced image cannot be run: /);

    // quadchain written over the same file (no rename).
    writeFileSync(elf, readFileSync(image('quadchain')));
    await newRun(page, second.run);
    const third = await state(run.url);
    assert.equal(third.key_flag, null);
    assert.equal(third.drivers.length, 4);
    assert.equal(third.image_error, null, 'the notice is gone with a new run');
    await page.waitForFunction(() => document.querySelectorAll('[data-led]').length === 64 &&
      document.querySelector('#notice').hidden, { timeout: HANG_MS });
    assert.equal((await pageShows(page)).opens, opens, 'still no reconnection');
    // The bad file was reported once, not at every look at it.
    assert.equal(cannotRun(run.stderr()).length, 1, run.stderr());
    await page.close();
  } finally {
    const end = await run.stop();
    rmSync(dir, { recursive: true, force: true });
    // Each run replaced was finished with its summary, and so is the last.
    assert.equal((end.out.match(/was replaced: a new run from reset/g) ?? []).length, 2, end.out);
    assert.equal((end.out.match(/stopped by a new image \(--watch\)/g) ?? []).length, 2, end.out);
    assert.match(end.out, /stopped by Ctrl-C/);
    assert.equal(end.code, 130, end.err);
  }
});

test('a run that ends by itself stays on the page until the next image, which runs', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'ledsim-watch-'));
  const elf = path.join(dir, 'board.elf');
  copyFileSync(image('fxstrip'), elf);
  const run = await serve('fxstrip', ['--watch'], 300, { elf });
  try {
    const page = await b.newPage();
    await page.goto(run.url);
    await page.waitForFunction(() => /the run has ended \(cycle limit\)/.test(document.querySelector('#connection').textContent),
      { timeout: HANG_MS });
    const ended = await state(run.url);
    assert.equal(ended.ended, 'cycle limit');
    assert.equal((await post(run.url, 'press')).status, 503, 'an ended run takes no press');
    for (const id of ['press', 'pause', 'speed']) {
      assert.equal(await page.$eval('#' + id, (e) => e.disabled), true, `#${id} disabled once the run has ended`);
    }
    assert.equal(run.proc.exitCode, null, 'ledsim still serving');

    replace(elf, readFileSync(image('fxstrip')));
    await newRun(page, ended.run);
    await page.waitForFunction(() => document.querySelector('#connection').textContent === 'live' &&
      !document.querySelector('#press').disabled, { timeout: HANG_MS });
    const again = await state(run.url);
    assert.equal(again.ended, null);
    await page.click('#press');
    await until(async () => (await state(run.url)).presses === 1, HANG_MS, 'the new run taking the press');
    // It too ends at its limit.
    await until(async () => (await state(run.url)).ended === 'cycle limit', HANG_MS, 'the new run\'s end');
    assert.equal((await pageShows(page)).opens, 1, 'one stream throughout');
    await page.close();
  } finally {
    const end = await run.stop();
    rmSync(dir, { recursive: true, force: true });
    assert.equal((end.out.match(/stopped at 300 ms/g) ?? []).length, 2, end.out);
  }
});

test('--watch needs --serve, and a debugger holds one image\'s run', async () => {
  const alone = await runLedsim([image('fxstrip'), '--watch', '--until-ms', '10']);
  assert.equal(alone.code, 2, alone.err);
  assert.match(alone.err, /^ledsim: error: --watch .*: it needs --serve\n$/);
  const debugged = await runLedsim([image('fxstrip'), '--serve', '127.0.0.1:0', '--watch', '--gdb', '0']);
  assert.equal(debugged.code, 2, debugged.err);
  assert.match(debugged.err, /^ledsim: error: --watch cannot be combined with --gdb/);
  assert.equal(debugged.err.trim().split('\n').length, 1, debugged.err);
});
