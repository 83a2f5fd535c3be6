// The service's own page in Debian's Chromium, against the real service and real agents: the
// list follows the computer (first folder, another folder, offline, back), names sort as people
// read them, hidden files wait behind a toggle, previews show, a code withdrawn with Cancel pairs
// nothing, a paired page pairs another computer (which takes over once it connects), a session
// cookie planted by another port of this computer is never the page's, names that are not UTF-8
// download as themselves, and what a listing leaves out is said once.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startPairingService } from '../lib/pairing_service.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const AGENT = process.env.ZELVANE_AGENT;
const SERVICE = process.env.ZELVANE_SERVICE;
// The page asks every 2 s; this is for a loaded machine.
const PATIENCE_MS = 30_000;
// A 1x1 PNG.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

let scratch;
let service;
let serviceUrl;
let browser;
let page;
let plantedCode;
const workers = new Set();

function runAgent(configHome, args) {
  return new Promise((resolve) => {
    execFile(AGENT, args, { env: { ...process.env, XDG_CONFIG_HOME: configHome } }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

function startWorker(configHome, environment = {}) {
  const worker = spawn(AGENT, ['run'], {
    env: { ...process.env, ...environment, XDG_CONFIG_HOME: configHome },
    stdio: 'ignore',
  });
  workers.add(worker);
  worker.once('exit', () => workers.delete(worker));
  return worker;
}

function stopWorker(worker) {
  return new Promise((resolve) => {
    if (worker.exitCode !== null) return resolve();
    worker.once('exit', resolve);
    worker.kill('SIGTERM');
  });
}

async function folder(name, files) {
  const dir = path.join(scratch, name);
  for (const [file, content] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(dir, file)), { recursive: true });
    await writeFile(path.join(dir, file), content);
  }
  return dir;
}

async function listedNames() {
  return page.locator('#entries tbody tr td:first-child').allInnerTexts();
}

async function eventually(condition, what) {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`${what} did not happen`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function shownCode() {
  return eventually(async () => {
    const text = (await page.locator('#code').innerText()).trim();
    return /^[0-9A-Z]{8}$/.test(text) && (await page.locator('#pairing').isVisible()) ? text : null;
  }, 'a pair code on the page');
}

// Whatever ends this process, nothing it started outlives it.
process.on('exit', () => {
  for (const worker of workers) worker.kill('SIGKILL');
  service?.kill('SIGKILL');
});

before(async () => {
  scratch = await mkdtemp(path.join(tmpdir(), 'zelvane-service-page.'));
  const started = startPairingService(SERVICE, { dataHome: path.join(scratch, 'data') });
  service = started.child;
  serviceUrl = await started.url;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  page = await browser.newPage();
  // Another port of this computer plants its own session for the service's address, as any local
  // program can: cookies ignore ports.
  const planted = await fetch(`${serviceUrl}/api/v1/session/pair-code`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
  }).then((response) => response.json());
  plantedCode = planted.code;
  await page.context().addCookies([{ name: 'zelvane_session', value: planted.session, url: serviceUrl }]);
  await page.goto(`${serviceUrl}/`);
});

after(async () => {
  await browser?.close();
  await Promise.all([...workers].map(stopWorker));
  service?.kill('SIGTERM');
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

let firstConfig;
let firstWorker;
let second;
let secondConfig;
let secondWorker;

test('the list follows the computer: its folder, another folder, offline, and back', async () => {
  const shared = await folder('Shared', {
    'File10.txt': 'ten\n',
    'file2.txt': 'two\n',
    'Banana.txt': 'b\n',
    'apple.txt': 'a\n',
    '.hidden': 'h\n',
    'sub/inner.txt': 'inner\n',
  });
  const other = await folder('Other', { 'moved-here.txt': 'x\n' });
  firstConfig = path.join(scratch, 'config-first');

  const code = await shownCode();
  assert.notEqual(code, plantedCode, 'the page shows a planted session\'s code');
  const paired = await runAgent(firstConfig, ['pair', '--api-base', serviceUrl, '--pair-code', code.toLowerCase(), '--root-dir', shared]);
  assert.equal(paired.code, 0, paired.stderr);
  firstWorker = startWorker(firstConfig);

  const expected = ['sub/', 'apple.txt', 'Banana.txt', 'file2.txt', 'File10.txt'];
  await eventually(async () => JSON.stringify(await listedNames()) === JSON.stringify(expected), 'the sorted listing');
  await page.locator('#show-hidden').check();
  assert.deepEqual(await listedNames(), ['sub/', '.hidden', ...expected.slice(1)]);
  await page.locator('#show-hidden').uncheck();

  await page.getByRole('button', { name: 'sub/' }).click();
  await eventually(async () => (await listedNames()).includes('inner.txt'), 'the subfolder');

  const moved = await runAgent(firstConfig, ['set-root', '--root-dir', other]);
  assert.equal(moved.code, 0, moved.stderr);
  await eventually(async () => JSON.stringify(await listedNames()) === '["moved-here.txt"]', 'the new folder at its top');
  assert.deepEqual(await page.locator('#crumbs button').allInnerTexts(), ['Shared folder']);

  await stopWorker(firstWorker);
  await eventually(async () => (await listedNames()).length === 0 && /offline/.test(await page.locator('#folder-message').innerText()), 'the cleared list');

  firstWorker = startWorker(firstConfig);
  await eventually(async () => (await listedNames()).includes('moved-here.txt'), 'the list back without a reload');
});

test('text and image files preview in the page', async () => {
  await writeFile(path.join(scratch, 'Other', 'notes.txt'), 'line one\n<b>not bold</b>\n');
  await writeFile(path.join(scratch, 'Other', 'pixel.png'), PIXEL);
  await eventually(async () => (await listedNames()).includes('pixel.png'), 'the new files');

  await page.getByRole('button', { name: 'Preview notes.txt' }).click();
  await eventually(async () => (await page.locator('#preview-text').textContent()) === 'line one\n<b>not bold</b>\n', 'the text preview');
  assert.equal(await page.locator('#preview-text b').count(), 0, 'text is never parsed as HTML');

  await page.getByRole('button', { name: 'Preview pixel.png' }).click();
  await eventually(() => page.locator('#preview-image').evaluate((image) => image.complete && image.naturalWidth === 1), 'the image preview');
});

test('a code withdrawn with Cancel pairs nothing', async () => {
  await page.getByRole('button', { name: 'Pair another computer' }).click();
  const code = await shownCode();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await eventually(async () => !(await page.locator('#pairing').isVisible()), 'the pairing box gone');
  await eventually(() => page.evaluate(async () => {
    const answer = await fetch('/api/v1/session', { headers: { 'Zelvane-Session': localStorage.getItem('zelvane.session') } });
    return (await answer.json()).pairCode === null;
  }), 'the code withdrawn');

  const late = await runAgent(path.join(scratch, 'config-late'), ['pair', '--api-base', serviceUrl, '--pair-code', code, '--root-dir', scratch]);
  assert.notEqual(late.code, 0);
  assert.match(late.stderr, /not valid/);
  assert.ok((await listedNames()).includes('notes.txt'), 'the first computer stays');
});

test('a paired page pairs another computer, which takes the first one\'s place', async () => {
  second = await folder('Second', { 'from-the-second.txt': '2\n' });
  secondConfig = path.join(scratch, 'config-second');

  await page.getByRole('button', { name: 'Pair another computer' }).click();
  const code = await shownCode();
  const paired = await runAgent(secondConfig, ['pair', '--api-base', serviceUrl, '--pair-code', code, '--root-dir', second]);
  assert.equal(paired.code, 0, paired.stderr);
  // Until the second computer connects, the first one stays, and the page says what comes next.
  await eventually(async () => /is paired and takes the place of/.test(await page.locator('#pairing-intro').innerText()), 'the second computer waiting');
  assert.equal(await page.locator('#code').isVisible(), false);
  assert.notDeepEqual(await listedNames(), []);
  secondWorker = startWorker(secondConfig);

  await eventually(async () => JSON.stringify(await listedNames()) === '["from-the-second.txt"]', "the second computer's folder");
  assert.equal(await page.locator('#pairing').isVisible(), false);
  const status = JSON.parse((await runAgent(firstConfig, ['status', '--json'])).stdout);
  assert.match(status.lastError ?? '', /no longer knows/);
});

test('two names that read alike download two files, and the note on what is left out shows once', async () => {
  // "inv", a byte that is not UTF-8, ".txt"; and beside it the name that reads the same.
  await writeFile(Buffer.concat([Buffer.from(path.join(second, 'inv')), Buffer.from([0xff]), Buffer.from('.txt')]), 'bytes\n');
  await writeFile(path.join(second, 'inv\uFFFD.txt'), 'look-alike\n');
  // The service's data folder inside the share, as in a shared home folder.
  await mkdir(path.join(second, 'zelvane-service'));
  await writeFile(path.join(second, 'zelvane-service', 'service.db'), 'signing key\n');
  await stopWorker(secondWorker);
  secondWorker = startWorker(secondConfig, { XDG_DATA_HOME: second });

  const alike = 'inv\uFFFD.txt';
  await eventually(async () => (await listedNames()).filter((name) => name === alike).length === 2, 'both look-alikes');
  assert.ok(!(await listedNames()).some((name) => name.startsWith('zelvane-service')), 'the data folder is listed');
  const message = await page.locator('#folder-message').innerText();
  assert.equal(message.split('not shown').length - 1, 1, message);
  assert.match(message, /Zelvane's own settings and keys/);

  const bodies = await page.locator('#entries a', { hasText: alike }).evaluateAll((links) =>
    Promise.all(links.map((link) => fetch(link.href).then((response) => response.text()))));
  assert.deepEqual(bodies.sort(), ['bytes\n', 'look-alike\n']);
});
