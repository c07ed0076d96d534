// Shared set-up of the browser tests: the real engine over HTTP on an ephemeral port with a
// temporary home directory, and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

export const SKIP_CODE = 77;
export const BIN_DIR = process.env.FW_BIN_DIR || path.resolve('build/bin');
export const SOURCE_DIR = process.env.FW_SOURCE_DIR || path.resolve('.');
export const ARTIFACTS_DIR = process.env.FW_ARTIFACTS_DIR || path.resolve('build/test-artifacts');

function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(SKIP_CODE);
}

export function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

// Chromium and playwright-core, or a skip (exit 77) naming what is missing.
export async function requirements() {
  const chromium = findOnPath('chromium') || findOnPath('chromium-browser');
  if (!chromium) skip('chromium is not on PATH (scripts/install-deps installs it)');
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch {
    skip('playwright-core is not installed (run npm ci in tests/browser; scripts/test does)');
  }
  const engine = path.join(BIN_DIR, 'faultweave-engine');
  if (!fs.existsSync(engine)) throw new Error(`${engine} is not built`);
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return { chromium, playwright };
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Settings that already hold consent to the current terms.
export function writeAcceptedConfig(home) {
  const dir = path.join(home, '.faultweave');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({
    disclaimer_accepted: true,
    disclaimer_accepted_at: '2026-01-05T09:00:00.000000+00:00',
    disclaimer_accepted_version: '0.3.0',
  }, null, 2));
}

export function readConfig(home) {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, '.faultweave', 'config.json'), 'utf8'));
  } catch {
    return null;
  }
}

// A stand-in for the desktop's file opener: records what it was asked to open.
function fakeOpener(dir) {
  const bin = path.join(dir, 'fakebin');
  fs.mkdirSync(bin, { recursive: true });
  const script = path.join(bin, 'xdg-open');
  fs.writeFileSync(script, '#!/bin/sh\nprintf "%s\\n" "$1" >> "$(dirname "$0")/opened.txt"\n', { mode: 0o755 });
  return path.join(bin, 'opened.txt');
}

export async function startEngine({ acceptTerms = false } = {}) {
  const home = tempDir('fw-browser-home-');
  if (acceptTerms) writeAcceptedConfig(home);
  const openedFile = fakeOpener(home);
  const env = { ...process.env, HOME: home, PATH: path.dirname(openedFile) + path.delimiter + process.env.PATH };
  const proc = spawn(path.join(BIN_DIR, 'faultweave-engine'), ['--http', '--port', '0'], {
    cwd: home, env, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  let out = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => { log += chunk; });
  // The engine prints the page's address with its access token, as a user would open it.
  const [url, token] = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`engine did not start in time:\n${log}`)), 30000);
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /Open the page at (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{64})\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve([m[1], m[2]]);
      }
    });
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`engine exited with ${code} before serving:\n${log}`));
    });
  });
  return {
    url,
    token,
    pageUrl: `${url}/?token=${token}`,
    home,
    log: () => log,
    opened: () => (fs.existsSync(openedFile) ? fs.readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []),
    async stop(testName) {
      if (proc.exitCode === null) {
        const exited = new Promise((resolve) => proc.once('exit', resolve));
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      if (testName) fs.writeFileSync(path.join(ARTIFACTS_DIR, `${testName}-engine.log`), log);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

export const CHROMIUM_FLAGS = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// A fresh profile per run; the sandbox stays on unless we run as root, where Chromium refuses it.
export async function launchBrowser({ chromium, playwright }) {
  const userDataDir = tempDir('fw-browser-profile-');
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const context = await playwright.chromium.launchPersistentContext(userDataDir, {
    executablePath: chromium,
    headless: true,
    args: CHROMIUM_FLAGS,
    chromiumSandbox: !asRoot,
    viewport: { width: 1000, height: 820 },
    locale: 'en-US',
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}.png`), fullPage: true });
}

// Every /rpc request the page sends, parsed.
export function recordRpc(page) {
  const calls = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/rpc') {
      try {
        calls.push(request.postDataJSON());
      } catch {
        calls.push(null);
      }
    }
  });
  return {
    calls,
    of: (method) => calls.filter((c) => c && c.method === method),
  };
}

export async function waitUntil(check, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// Loads the page (its address with the access token) and waits until its start-up requests
// have been answered. The page must run under its content security policy: a refused script,
// style or request fails the test.
export async function openPage(context, url) {
  const page = await context.newPage();
  const refused = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) refused.push(m.text());
  });
  await page.goto(url);
  await page.waitForLoadState('networkidle');
  if (refused.length) throw new Error(`the page broke its content security policy:\n${refused.join('\n')}`);
  return page;
}

// Chooses a file in one of the page's file inputs (a path, or { name, mimeType, buffer }) and
// waits until its upload has ended (its name shown with a tick, or the failure in its place).
export async function chooseFile(page, inputId, file) {
  await page.setInputFiles('#' + inputId, file);
  const name = typeof file === 'string' ? path.basename(file) : file.name;
  await page.waitForFunction(([id, n]) => {
    const shown = document.getElementById(id + 'Name') || document.getElementById(id.replace(/File$/, 'FileName'));
    const text = shown ? shown.textContent : '';
    return text.includes(n) && !/\.\.\.$/.test(text);
  }, [inputId, name]);
}

// Opens the page as the desktop window shows it: with a file-dialog bridge whose dialogs answer
// the paths a test puts in window.__dialogAnswers (operation -> path).
export async function openDesktopPage(context, url) {
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__dialogAnswers = {};
    const answer = (op) => async () => window.__dialogAnswers[op] ?? null;
    const api = {};
    for (const op of ['browse_schematic', 'browse_bom', 'browse_output', 'browse_folder', 'browse_lint_file']) api[op] = answer(op);
    Object.defineProperty(window, 'FileDialogApi', { value: Object.freeze(api), writable: false });
  });
  await page.goto(url);
  await page.waitForLoadState('networkidle');
  return page;
}

// Fills a path field of the desktop window through its native dialog (the bridge's answer).
export async function pickPath(page, fieldId, op, value) {
  await page.evaluate(([o, v]) => { window.__dialogAnswers[o] = v; }, [op, value]);
  const button = page.locator('#' + fieldId).locator('xpath=following-sibling::button');
  if (value === '') {
    await page.evaluate((id) => { document.getElementById(id).value = ''; }, fieldId);
    return;
  }
  await button.click();
  await page.waitForFunction(([id, v]) => document.getElementById(id).value === v, [fieldId, value]);
}

// Fails the test on any alert, confirm or prompt the page opens.
export function noDialogs(page) {
  const seen = [];
  page.on('dialog', async (dialog) => { seen.push(dialog.message()); await dialog.dismiss(); });
  return () => assert.deepEqual(seen, [], 'the page opened no dialog');
}

// The contrast ratio of an element's text against the first opaque background behind it.
export async function contrastOf(page, selector) {
  return page.locator(selector).first().evaluate((el) => {
    const parse = (c) => (c.match(/[\d.]+/g) || []).map(Number);
    const lum = ([r, g, b]) => {
      const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    let bg = [255, 255, 255];
    for (let n = el; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c.length >= 3 && (c.length === 3 || c[3] > 0.9)) { bg = c.slice(0, 3); break; }
    }
    const fg = parse(getComputedStyle(el).color).slice(0, 3);
    const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  });
}
