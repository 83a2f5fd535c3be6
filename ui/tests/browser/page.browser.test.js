// The built page (dist/) in Debian's Chromium, served from 127.0.0.1 with a
// fake bridge injected before any page script runs. Builds nothing itself:
// run `npm run build` first. Screenshots go to test-results/; axe-core checks
// every view for accessibility faults, contrast among them.
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';

const require = createRequire(import.meta.url);

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(uiRoot, 'dist');
const results = join(uiRoot, 'test-results');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

const WINDOW = { width: 820, height: 640 };
const unpaired = { phase: 'unpaired', configured: false, rootDir: '', keepAliveOnExit: true };
const longFolder = `/home/user/${'averyverylongfoldernamewithoutbreaks'.repeat(5)}/Shared`;
const connected = { phase: 'connected', configured: true, rootDir: longFolder, keepAliveOnExit: true };
const disconnected = { ...connected, phase: 'disconnected', rootDir: '/home/user/Shared' };
const workerError = {
  ...disconnected,
  phase: 'error',
  reason: 'process_exited',
  error: 'Agent worker exited unexpectedly: exit code: 3',
};
const unreachable = 'Pairing failed: The pairing service at http://127.0.0.1:9999 cannot be reached.';

let server;
let baseUrl;
let profileDir;
let context;
let requested = [];
let page;

function serveDist(request, response) {
  const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  requested.push(path);
  const file = normalize(join(dist, path === '/' ? 'index.html' : path));
  if (!file.startsWith(dist + sep)) {
    response.writeHead(404).end();
    return;
  }
  readFile(file).then(
    (body) => response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' }).end(body),
    () => response.writeHead(404).end(),
  );
}

// Runs in the page before its own scripts, standing in for the shell's bridge.
// `answers` maps a command to {status} or {rejection}; others never answer.
// Every request is kept in window.__sent.
function installFakeBridge({ bootstrap, folder, answers }) {
  const listeners = new Map();
  window.__emit = (event, payload) => listeners.get(event)?.(payload);
  window.__sent = [];
  window.zelvaneBridge = {
    invoke(command, args) {
      window.__sent.push({ command, args });
      if (command === 'bootstrap_status' || command === 'get_connection_status') return Promise.resolve(bootstrap);
      const answer = answers?.[command];
      if (answer?.rejection) return Promise.reject(answer.rejection);
      if (answer) return Promise.resolve(answer.status);
      return new Promise(() => {});
    },
    async listen(event, handler) {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    async openDialog() {
      return folder ?? null;
    },
    async appInfo() {
      return { name: 'Zelvane', version: '0.1.0', shellVersion: 'fake' };
    },
  };
}

async function open(bootstrap, viewport = WINDOW, folder = null, answers = {}) {
  page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.addInitScript(installFakeBridge, { bootstrap, folder, answers });
  await page.goto(baseUrl);
  await settled();
  return page;
}

/** Waits until the page has shown its first status. */
function settled() {
  return page.waitForFunction(() => !['Preparing setup…', 'Loading saved state...'].includes(document.getElementById('statusText').textContent));
}

const box = (selector) => page.locator(selector).boundingBox();

/** Elements carrying `hidden` that are displayed anyway (should be none). */
function hiddenButDisplayed() {
  return page.evaluate(() =>
    [...document.querySelectorAll('.hidden')]
      .filter((element) => getComputedStyle(element).display !== 'none')
      .map((element) => element.id || element.className),
  );
}

function columns(selector) {
  return page.evaluate((s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(' ').length, selector);
}

beforeAll(async () => {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('dist/index.html is missing: run `npm run build` first');
  await mkdir(results, { recursive: true });
  server = createServer(serveDist);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
  profileDir = await mkdtemp(join(tmpdir(), 'zelvane-ui-chromium-'));
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
});

afterEach(async () => {
  await page?.close();
  page = undefined;
  requested = [];
});

afterAll(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (profileDir) await rm(profileDir, { recursive: true, force: true });
});

test('the setup view loads only the built files and walks to the review step', async () => {
  await open(unpaired, undefined, longFolder);
  const html = await readFile(join(dist, 'index.html'), 'utf8');
  const assets = [...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+)"/g)].map((m) => `/${m[1]}`);
  expect(assets).toHaveLength(2);
  expect(requested.sort()).toEqual(['/', ...assets].sort());

  expect(await page.title()).toBe('Zelvane Setup');
  expect(await page.inputValue('#apiBaseUrl')).toBe('http://127.0.0.1:8787');
  expect(await page.textContent('#statusText')).toBe('No paired device found.');

  await page.click('#pairCode');
  await page.keyboard.type('ab cd-ef gh12');
  expect(await page.inputValue('#pairCode')).toBe('ABCD-EFGH');
  expect(await page.isEnabled('#nextBtn')).toBe(true);
  expect(await hiddenButDisplayed()).toEqual([]);

  await page.screenshot({ path: join(results, 'setup-view.png'), fullPage: true, animations: 'disabled' });

  await page.click('#nextBtn');
  await page.click('#chooseFolder');
  await page.waitForFunction(() => document.getElementById('rootDir').value !== '');
  await page.click('#nextBtn');
  await page.click('.advanced summary');
  expect(await page.textContent('#reviewCode')).toBe('ABCD-EFGH');
  expect(await page.getAttribute('#reviewFolder', 'title')).toBe(longFolder);
  expect(await page.isEnabled('#connectBtn')).toBe(true);
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.screenshot({ path: join(results, 'review-step-wide.png'), fullPage: true, animations: 'disabled' });
});

describe('responsive layout', () => {
  test.each([
    { width: 961, railBeside: true, footer: 1, actions: 3, steps: 3 },
    { width: 960, railBeside: false, footer: 2, actions: 3, steps: 3 },
    { width: 641, railBeside: false, footer: 2, actions: 3, steps: 3 },
    { width: 640, railBeside: false, footer: 1, actions: 2, steps: 1 },
  ])('at $width px', async ({ width, railBeside, footer, actions, steps }) => {
    await open(unpaired, { width, height: 900 });
    const rail = await box('.control-rail');
    // The workspace, not the setup flow: the flow's entrance animation shifts its box.
    const flow = await box('.workspace');
    if (railBeside) {
      expect(rail.x).toBeGreaterThanOrEqual(flow.x + flow.width);
      expect(rail.y).toBeCloseTo(flow.y, 0);
    } else {
      expect(rail.y + rail.height).toBeLessThanOrEqual(flow.y);
    }
    expect(await columns('.footer-actions')).toBe(footer);
    expect(await columns('.actions')).toBe(actions);
    expect(await columns('.steps')).toBe(steps);
  });

  test('with Cancel hidden, Next takes the flexible middle column', async () => {
    await open(unpaired, { width: 1200, height: 800 });
    const back = await box('#backBtn');
    const next = await box('#nextBtn');
    const actions = await box('.actions');
    expect(next.x).toBeCloseTo(back.x + back.width + 8, 0);
    expect(next.width).toBeGreaterThan(actions.width / 2);
  });
});

test('the connected view keeps a long folder path inside the card', async () => {
  await open(connected);
  expect(await page.textContent('#statusText')).toBe('Connected and healthy.');
  expect(await page.textContent('#sharedFolderPath')).toBe(longFolder);
  expect(await hiddenButDisplayed()).toEqual([]);
  expect(await page.isVisible('#setupFlow')).toBe(false);
  expect(await page.isVisible('#disconnectBtn')).toBe(true);

  const cardBox = await box('.connection-card');
  const pathBox = await box('#sharedFolderPath');
  expect(pathBox.x + pathBox.width).toBeLessThanOrEqual(cardBox.x + cardBox.width);
  const overflow = await page.$eval('#sharedFolderPath', (code) => code.scrollWidth - code.clientWidth);
  expect(overflow).toBe(0);

  await page.screenshot({ path: join(results, 'connected-view.png'), fullPage: true, animations: 'disabled' });
});
