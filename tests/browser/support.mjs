// Helpers of the browser view's tests: start ledsim --serve on a loopback
// port, start Debian's chromium or firefox-esr headless through
// puppeteer-core, check the page with axe-core, and talk to the page's API.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, accessSync, constants, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const require = createRequire(import.meta.url);

export const LEDSIM = process.env.LEDSIM ?? path.resolve('../../build/host/ledsim');
export const FIRMWARE = process.env.FIRMWARE_DIR ?? path.resolve('../../build/firmware');
export const image = (name) => path.join(FIRMWARE, name + '.elf');

// Every run ends by itself even if a test forgets it.
const SAFETY_MS = '3600000';  // an hour of emulated time

// Starts ledsim serving IMAGE on 127.0.0.1 and a free port (or `at`, and
// the image file `elf` instead of the build's); resolves once it has
// printed the page's address.
export function serve(name, extra = [], untilMs = SAFETY_MS, { at = '127.0.0.1:0', elf = image(name) } = {}) {
  const args = [elf, '--serve', at, '--until-ms', String(untilMs), ...extra];
  const proc = spawn(LEDSIM, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal, out, err })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('ledsim printed no address: ' + err)), 10000);
    const look = () => {
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (!m) return;
      clearTimeout(timer);
      proc.stdout.off('data', look);
      resolve({
        url: m[0],
        port: Number(m[1]),
        proc,
        stderr: () => err,
        // Ctrl-C, then the exit status and everything printed.
        stop: async () => { proc.kill('SIGINT'); return exited; },
        exited,
      });
    };
    proc.stdout.on('data', look);
    proc.on('exit', () => reject(new Error('ledsim ended before serving: ' + err)));
  });
}

// A port on 127.0.0.1 that was free a moment ago, for a test that must
// serve on the same port twice.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Runs ledsim to its end; resolves with the exit status and what it printed.
export function runLedsim(args, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const proc = spawn(LEDSIM, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    proc.stdout.on('data', (d) => { out += d; });
    proc.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => { proc.kill('SIGKILL'); reject(new Error('ledsim did not end: ' + err)); }, timeoutMs);
    proc.on('exit', (code) => { clearTimeout(timer); resolve({ code, out, err }); });
  });
}

// The browser the tests drive: BROWSER=chromium (the default) or firefox.
export const BROWSER = process.env.BROWSER ?? 'chromium';

function findOnPath(names, setting) {
  const candidates = process.env[setting] ? [process.env[setting]] : [];
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of names) candidates.push(path.join(dir, name));
  }
  for (const c of candidates) {
    try {
      accessSync(c, constants.X_OK);
      return c;
    } catch { /* next */ }
  }
  throw new Error(`no ${names[0]} on PATH (install Debian's ${names[0]}, or set ${setting} to its path)`);
}

// A headless browser with a fresh profile and nothing that reaches out to
// the network on its own: Debian's chromium through the DevTools protocol,
// or Debian's firefox-esr through WebDriver BiDi. `prefs` are Firefox
// preferences (used to turn on its high-contrast colours).
export async function browser({ name = BROWSER, prefs = {} } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), `ledsim-${name}-`));
  const defaultViewport = { width: 1100, height: 760 };
  let b;
  if (name === 'firefox') {
    b = await puppeteer.launch({
      browser: 'firefox', executablePath: findOnPath(['firefox-esr', 'firefox'], 'FIREFOX'), headless: true,
      userDataDir: profile, defaultViewport,
      extraPrefsFirefox: {
        'network.captive-portal-service.enabled': false, 'app.update.enabled': false,
        'browser.safebrowsing.malware.enabled': false, 'browser.safebrowsing.phishing.enabled': false,
        'dom.disable_beforeunload': true, ...prefs,
      },
    });
  } else {
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows',
      `--user-data-dir=${profile}`,
    ];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    b = await puppeteer.launch({ executablePath: findOnPath(['chromium', 'chromium-browser'], 'CHROMIUM'), headless: true, args, defaultViewport });
  }
  const close = b.close.bind(b);
  b.close = async () => { await close(); rmSync(profile, { recursive: true, force: true }); };
  return b;
}

// axe-core's checks of the page as it is now: the violations rated serious
// or critical, each as "rule: target, ..." (empty when there are none).
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
export async function axeSerious(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.targets.join(', ')}`);
}

export async function state(url) {
  const r = await fetch(url + 'api/state');
  return r.json();
}

export async function post(url, what, body) {
  return fetch(url + 'api/' + what, {
    method: 'POST',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? '' : (typeof body === 'string' ? body : JSON.stringify(body)),
  });
}

// A bound against a hang only, for the waits on a condition: a working run
// meets each long before (how fast is the benchmark's business,
// tests/browser/bench.mjs).
export const HANG_GUARD_MS = 30000;

// Polls `fn` until it returns a truthy value or `ms` pass.
export async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const lampColours = (page) =>
  page.$$eval('[data-led]', (els) => Object.fromEntries(els.map((e) => [e.dataset.led, e.dataset.rgb])));
