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
      const answer = answers?.[command];
      if (answer?.rejection) return Promise.reject(answer.rejection);
      if (answer) return Promise.resolve(answer.status);
      if (command === 'bootstrap_status' || command === 'get_connection_status') return Promise.resolve(bootstrap);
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
  // The profile lives for the whole file: what a test stored goes with it.
  await page?.evaluate(() => localStorage.clear()).catch(() => {});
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

  test.each([
    ['a first setup', unpaired, false],
    ['a re-pair, Cancel shown', disconnected, true],
  ])('in %s Next takes the flexible column beside Back', async (_, bootstrap, repair) => {
    await open(bootstrap, { width: 1200, height: 800 });
    if (repair) await page.click('#repairBtn');
    const back = await box('#backBtn');
    const next = await box('#nextBtn');
    const actions = await box('.actions');
    expect(next.x).toBeCloseTo(back.x + back.width + 8, 0);
    expect(next.width).toBeGreaterThan(actions.width / 2);
    if (repair) expect((await box('#cancelSetupBtn')).x).toBeGreaterThan(next.x + next.width);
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

// --- The page as a keyboard user meets it, at the window's own size --------

/** The focused element: its id (or tag and text), and whether it shows a ring. */
function focused() {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return { name: 'body', ring: false };
    const style = getComputedStyle(element);
    const ring = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
    return { name: element.id || `${element.tagName.toLowerCase()}:${element.textContent.trim()}`, ring };
  });
}

/** Lets entrance animations finish, so colours are final. */
function animationsDone() {
  return page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
}

async function axeViolations() {
  await animationsDone();
  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document);
    return violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
  });
}

/** Types the code and a folder (over what the field holds), Enter after each. */
async function keyboardToReview(folder = '/home/user/Shared') {
  await page.keyboard.type('abcd2345');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(folder);
  await page.keyboard.press('Enter');
}

async function openAdvanced() {
  await page.click('.advanced summary');
}

const connectAnswers = { connect: { status: connected }, get_connection_status: { status: connected } };

// Each view a user can reach, at 820 x 640: no axe violation (contrast
// included), Connect within the window where it is offered, and a screenshot
// for ui/README.md.
describe.each([
  ['setup-pair-code', async () => open(unpaired)],
  ['setup-shared-folder', async () => {
    await open(unpaired);
    await page.keyboard.type('abcd2345');
    await page.keyboard.press('Enter');
  }],
  ['setup-review-advanced', async () => {
    await open(unpaired);
    await keyboardToReview();
    await openAdvanced();
  }],
  ['setup-service-unreachable', async () => {
    await open(unpaired, WINDOW, null, { connect: { rejection: unreachable } });
    await keyboardToReview();
    await page.click('#connectBtn');
    await page.waitForSelector('#statusHint:not(.hidden)');
  }],
  ['re-pair-review-advanced', async () => {
    await open(disconnected);
    await page.click('#repairBtn');
    await keyboardToReview();
    await openAdvanced();
  }],
  ['re-pair-service-unreachable', async () => {
    await open(disconnected, WINDOW, null, { connect: { rejection: unreachable } });
    await page.click('#repairBtn');
    await keyboardToReview(longFolder);
    await page.click('#connectBtn');
    await page.waitForSelector('#statusHint:not(.hidden)');
  }],
  ['status-connected', async () => open(connected)],
  ['status-disconnected', async () => open(disconnected)],
  ['status-error', async () => open(workerError)],
])('the %s view at 820 x 640', (name, reach) => {
  test('has no accessibility violation and keeps Connect in the window', async () => {
    await reach();
    expect(await axeViolations()).toEqual([]);
    expect(await hiddenButDisplayed()).toEqual([]);
    const connect = ['#connectBtn', '#connectNowBtn'];
    for (const selector of connect) {
      if (!(await page.isVisible(selector))) continue;
      const shown = await box(selector);
      expect(shown.y + shown.height).toBeLessThanOrEqual(WINDOW.height);
    }
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    await page.screenshot({ path: join(results, `${name}.png`), animations: 'disabled' });
  });
});

// Keys pressed (or "type:" text), then where focus must be, with a ring.
const KEYBOARD_WALK = [
  [[], 'pairCode'],
  [['type:abcd2345', 'Enter'], 'rootDir'],
  [['Tab', 'Tab'], 'backBtn'],
  [['Enter'], 'pairCode'],
  [['Enter', 'type:/home/user/Shared', 'Tab', 'Tab', 'Tab'], 'nextBtn'],
  [['Enter'], 'h2:Review and connect'],
  [['Tab'], 'summary:Advanced settings'],
  [['Tab'], 'backBtn'],
  [['Tab'], 'connectBtn'],
  [['Enter'], 'statusCard'],
  [['Tab'], 'disconnectBtn'],
  [['Tab', 'Tab', 'Tab'], 'repairBtn'],
  [['Enter'], 'pairCode'],
  [['Tab'], 'cancelSetupBtn'], // Back and Next wait for a code
  [['Enter'], 'repairBtn'],
];

test('focus moves to each new step and back, and to what follows a Connect, never to the body', async () => {
  await open(unpaired, WINDOW, null, connectAnswers);
  const seen = [];
  for (const [keys, expected] of KEYBOARD_WALK) {
    for (const key of keys) {
      if (key.startsWith('type:')) await page.keyboard.type(key.slice(5));
      else await page.keyboard.press(key);
    }
    const now = await page.waitForFunction((name) => {
      const element = document.activeElement;
      const shown = element?.id || `${element?.tagName.toLowerCase()}:${element?.textContent.trim()}`;
      return shown === name;
    }, expected, { timeout: 5_000 }).then(() => focused(), async () => focused());
    seen.push(now);
    expect(now.name).toBe(expected);
  }
  expect(await page.inputValue('#pairCode')).toBe('');
  expect(seen.filter((entry) => !entry.ring).map((entry) => entry.name)).toEqual([]);
});

test('an unreachable service opens Advanced settings on the address field', async () => {
  await open(unpaired, WINDOW, null, { connect: { rejection: unreachable } });
  await keyboardToReview();
  await page.focus('#connectBtn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#statusHint:not(.hidden)');
  expect(await page.textContent('#status')).toBe(unreachable);
  expect(await page.textContent('#statusHint')).toBe('Check the API Base URL in Advanced settings.');
  expect(await focused()).toEqual({ name: 'apiBaseUrl', ring: true });
  expect(await page.isVisible('#apiBaseUrl')).toBe(true);
});

// Tab from the top of each view: every stop lies after the one before in
// reading order (a later row, or further right on the same row).
describe.each([
  ['the status view', disconnected, async () => {}],
  ['a re-pair', disconnected, async () => {
    await page.click('#repairBtn');
    await page.keyboard.type('abcd2345');
  }],
  ['a first setup, folder step', unpaired, async () => {
    await page.keyboard.type('abcd2345');
    await page.keyboard.press('Enter');
    await page.keyboard.type('/home/user/Shared');
  }],
])('Tab order in %s follows the layout', (_, bootstrap, reach) => {
  test('at 820 x 640', async () => {
    await open(bootstrap);
    await reach();
    // Tab then starts from the top of the page.
    await page.click('h1');
    const stops = [];
    for (let n = 0; n < 12; n += 1) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        const { top, bottom, left } = element.getBoundingClientRect();
        return { name: element.id || element.tagName.toLowerCase(), top, bottom, left };
      });
      if (!stop || stops.some((seen) => seen.name === stop.name)) break;
      stops.push(stop);
    }
    expect(stops.length).toBeGreaterThan(1);
    const outOfOrder = stops.slice(1).filter((stop, n) => {
      const before = stops[n];
      const sameRow = stop.top < before.bottom && before.top < stop.bottom;
      return sameRow ? stop.left <= before.left : stop.top < before.top;
    });
    expect(outOfOrder.map((stop) => stop.name)).toEqual([]);
  });
});

test('the service address used to pair is offered again by Re-pair after a reload', async () => {
  const address = 'http://127.0.0.1:9876';
  await open(disconnected, WINDOW, null, connectAnswers);
  await page.click('#repairBtn');
  await keyboardToReview();
  await openAdvanced();
  await page.fill('#apiBaseUrl', address);
  await page.click('#connectBtn');
  await page.waitForSelector('#setupFlow.hidden', { state: 'attached' });
  const sent = await page.evaluate(() => window.__sent.find((request) => request.command === 'connect').args.input);
  expect(sent.apiBaseUrl).toBe(address);

  await page.reload();
  await settled();
  await page.click('#repairBtn');
  expect(await page.inputValue('#apiBaseUrl')).toBe(address);
});
