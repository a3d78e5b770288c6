// The browser view as a person uses it: the page in Debian's chromium,
// headless, clicked through puppeteer-core. Expectations come from the
// firmware's rules: fxstrip is dark until the first press, which starts the
// red breathing (effect 1); quadchain shows red, green and blue on LED 0 of
// drivers 1 to 3 and white everywhere else (each at full scale: 65535 is
// screen value 255).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { serve, browser, state, until, lampColours, HANG_GUARD_MS } from './support.mjs';

// Screenshots for the docs when asked for (scripts/screenshots.sh).
const SHOTS = process.env.LEDSIM_SCREENSHOTS;

let chromium;
before(async () => { chromium = await browser(); });
after(async () => { await chromium?.close(); });

const isRed = (rgb) => /^#([0-9a-f]{2})0000$/.test(rgb) && rgb !== '#000000';

test('fxstrip: dark at idle, red after Press, key_flag 2 after a second press', async () => {
  const run = await serve('fxstrip');
  try {
    const page = await chromium.newPage();
    await page.goto(run.url);
    await page.waitForSelector('[data-led="1.15"]');

    const idle = await lampColours(page);
    assert.equal(Object.keys(idle).length, 16);
    for (const [led, rgb] of Object.entries(idle)) assert.equal(rgb, '#000000', `lamp ${led} at idle`);
    assert.equal(await page.$eval('#key-flag', (e) => e.textContent), '0');

    const press = await page.waitForSelector('::-p-aria(Press)');
    assert.equal(await press.evaluate((e) => e.tagName), 'BUTTON');
    await press.click();
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-led]')].every((e) => /^#[0-9a-f]{2}0000$/.test(e.dataset.rgb) && e.dataset.rgb !== '#000000'),
      { timeout: HANG_GUARD_MS, polling: 20 });
    const lit = await lampColours(page);
    for (const [led, rgb] of Object.entries(lit)) assert.ok(isRed(rgb), `lamp ${led} is ${rgb}`);
    assert.equal(await page.$eval('#effect-name', (e) => e.textContent), 'breath_fresh_Red');
    assert.equal(await page.$eval('#effect', (e) => e.dataset.effect), '1');

    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      await page.waitForFunction(() => window.ledsim.state.ms > 3200);  // well into the rise
      await page.screenshot({ path: `${SHOTS}/serve-fxstrip.png` });
    }

    // The red breathing lasts 10.7 s: a second press lands in the same cycle.
    await press.click();
    await page.waitForFunction(() => document.querySelector('#key-flag').textContent === '2', { timeout: HANG_GUARD_MS });
    assert.equal((await state(run.url)).key_flag, 2);
    assert.equal((await state(run.url)).effect, 1, 'the cycle runs on to its end');
    await page.close();
  } finally {
    const end = await run.stop();
    assert.equal(end.code, 130, end.err);
    assert.match(end.out, /stopped by Ctrl-C/);
  }
});

test('fxstrip: space presses, Pause stops emulated time, the speed selector sets the speed', async () => {
  const run = await serve('fxstrip');
  try {
    const page = await chromium.newPage();
    await page.goto(run.url);
    await page.waitForSelector('[data-led="1.0"]');
    await page.keyboard.press(' ');  // the space bar, in both browsers' key names
    await until(async () => (await state(run.url)).key_flag === 1, HANG_GUARD_MS, 'key_flag 1 after space');

    await (await page.waitForSelector('::-p-aria(Pause)')).click();
    await page.waitForSelector('::-p-aria(Resume)');
    const a = await state(run.url);
    assert.equal(a.paused, true);
    await new Promise((r) => setTimeout(r, 500));
    const b = await state(run.url);
    assert.equal(b.cycle, a.cycle, 'no emulated time passes while paused');
    await (await page.waitForSelector('::-p-aria(Resume)')).click();
    await until(async () => (await state(run.url)).cycle > b.cycle, HANG_GUARD_MS, 'time moving again');

    // The selector sets the run's speed; the pace it keeps at that speed is
    // the benchmark's figure (tests/browser/bench.mjs).
    await page.select('#speed', '4');
    await until(async () => (await state(run.url)).speed === 4, HANG_GUARD_MS, 'speed 4');
    const s0 = await state(run.url);
    await until(async () => (await state(run.url)).ms > s0.ms, HANG_GUARD_MS, 'time moving at speed 4');
    await page.close();
  } finally {
    await run.stop();
  }
});

test('quadchain: LED 0 red, green, blue on drivers 1 to 3, every other lamp white', async () => {
  const run = await serve('quadchain');
  try {
    const page = await chromium.newPage();
    await page.goto(run.url);
    await page.waitForSelector('[data-led="4.15"]');
    await until(async () => (await state(run.url)).frames >= 3, HANG_GUARD_MS, 'the pattern frame');
    await page.waitForFunction(() => document.querySelector('[data-led="4.15"]')?.dataset.rgb === '#ffffff', { timeout: HANG_GUARD_MS });
    const lamps = await lampColours(page);
    assert.equal(Object.keys(lamps).length, 64);
    const special = { '1.0': '#ff0000', '2.0': '#00ff00', '3.0': '#0000ff' };
    for (let d = 1; d <= 4; ++d) {
      for (let led = 0; led < 16; ++led) {
        const key = `${d}.${led}`;
        assert.equal(lamps[key], special[key] ?? '#ffffff', `lamp ${key}`);
      }
    }
    assert.equal(await page.$eval('#key-flag', (e) => e.textContent), '–', 'quadchain has no key_flag');
    if (SHOTS) {
      await new Promise((r) => setTimeout(r, 1500));  // some rows in the strip
      await page.screenshot({ path: `${SHOTS}/serve-quadchain.png` });
    }
    await page.close();
  } finally {
    await run.stop();
  }
});

test('fxstrip: Space works the focused control and presses the board\'s button everywhere else', async () => {
  const run = await serve('fxstrip');
  try {
    const page = await chromium.newPage();
    // What the page posts, in the order it sends it: a press that Space
    // should not have made shows here before the request that follows it.
    const posts = [];
    page.on('request', (r) => { if (r.method() === 'POST') posts.push(new URL(r.url()).pathname); });
    const took = () => posts.splice(0);
    await page.goto(run.url);
    await page.waitForFunction(() => window.ledsim.updates > 0 && !document.querySelector('#press').disabled);
    const presses = async () => (await state(run.url)).presses;
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
    // Hang guard only: each wait ends as soon as the page or the run shows what it waits for.
    const HANG_MS = 10000;
    assert.equal((await state(run.url)).key_flag, 0);
    assert.equal(await presses(), 0);

    // Nothing focused: the board's button.
    assert.equal(await focused(), 'BODY');
    await page.keyboard.press(' ');
    await until(async () => (await presses()) === 1, HANG_MS, 'the press of Space with nothing focused');
    assert.equal((await state(run.url)).key_flag, 1);
    assert.deepEqual(took(), ['/api/press']);

    // Pause: Space pauses, Space again resumes; the board's button untouched.
    await page.focus('#pause');
    await page.keyboard.press(' ');
    await until(async () => (await state(run.url)).paused === true, HANG_MS, 'Space on Pause to pause');
    await page.waitForSelector('::-p-aria(Resume)');
    assert.deepEqual(took(), ['/api/pause']);
    await page.keyboard.press(' ');
    await until(async () => (await state(run.url)).paused === false, HANG_MS, 'Space on Resume to resume');
    assert.deepEqual(took(), ['/api/resume']);
    assert.equal(await presses(), 1, 'Space on Pause/Resume pressed nothing');
    assert.equal((await state(run.url)).key_flag, 1);

    // The speed selector: Space opens its list of speeds.
    await page.focus('#speed');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('#speed').matches(':open'), { timeout: HANG_MS });
    await page.evaluate(() => document.activeElement.blur());  // closes the list
    assert.equal(await page.evaluate(() => document.querySelector('#speed').matches(':open')), false);
    // One press with nothing focused: had Space on the selector pressed too,
    // its request would come first, and two presses would be taken.
    await page.keyboard.press(' ');
    await until(async () => (await presses()) >= 2, HANG_MS, 'the press of Space after the selector');
    assert.deepEqual(took(), ['/api/press'], 'Space on the selector posted nothing');
    const afterSelector = await state(run.url);
    assert.equal(afterSelector.presses, 2);
    assert.equal(afterSelector.key_flag, 2);
    assert.equal(afterSelector.speed, 1, 'the speed is as it was');

    // Press: Space clicks it, once.
    await page.focus('#press');
    await page.keyboard.press(' ');
    await until(async () => (await presses()) >= 3, HANG_MS, 'Space on Press');
    assert.deepEqual(took(), ['/api/press'], 'one press, not one from the button and one from Space');
    assert.equal((await state(run.url)).key_flag, 3);

    // Escape leaves a control: Space presses the board's button again.
    await page.focus('#pause');
    await page.keyboard.press('Escape');
    assert.equal(await focused(), 'BODY');
    await page.keyboard.press(' ');
    await until(async () => (await presses()) >= 4, HANG_MS, 'Space after Escape');
    assert.deepEqual(took(), ['/api/press']);
    const end = await state(run.url);
    assert.equal(end.presses, 4);
    assert.equal(end.key_flag, 4);
    assert.equal(end.paused, false);

    assert.match(await page.$eval('#hint', (e) => e.textContent), /Space works the focused control.*anywhere else it presses the board's button/);
    await page.close();
  } finally {
    await run.stop();
  }
});
