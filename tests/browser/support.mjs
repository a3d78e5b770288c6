// Helpers of the browser view's tests: start ledsim --serve on a loopback
// port, start Debian's chromium headless through puppeteer-core, and talk to
// the page's API.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const LEDSIM = process.env.LEDSIM ?? path.resolve('../../build/host/ledsim');
export const FIRMWARE = process.env.FIRMWARE_DIR ?? path.resolve('../../build/firmware');
export const image = (name) => path.join(FIRMWARE, name + '.elf');

// Every run ends by itself even if a test forgets it.
const SAFETY_MS = '3600000';  // an hour of emulated time

// Starts ledsim serving IMAGE on 127.0.0.1 and a free port; resolves once
// it has printed the page's address.
export function serve(name, extra = [], untilMs = SAFETY_MS) {
  const args = [image(name), '--serve', '127.0.0.1:0', '--until-ms', String(untilMs), ...extra];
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

function findChromium() {
  const candidates = process.env.CHROMIUM ? [process.env.CHROMIUM] : [];
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) candidates.push(path.join(dir, name));
  }
  for (const c of candidates) {
    try {
      accessSync(c, constants.X_OK);
      return c;
    } catch { /* next */ }
  }
  throw new Error('no chromium on PATH (install Debian\'s chromium, or set CHROMIUM to its path)');
}

// Debian's chromium, headless, with a fresh profile and nothing that reaches
// out to the network on its own.
export async function browser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'ledsim-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const b = await puppeteer.launch({ executablePath: findChromium(), headless: true, args, defaultViewport: { width: 1100, height: 760 } });
  const close = b.close.bind(b);
  b.close = async () => { await close(); rmSync(profile, { recursive: true, force: true }); };
  return b;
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
