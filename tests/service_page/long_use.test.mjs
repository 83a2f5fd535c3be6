// Long use of the pair, the service and the agent, as days of a real page and hostile neighbours
// would wear them: the page in Chromium left polling, thousands of kept-alive requests from
// clients that close, downloads started and abandoned. At the end the service's descriptors and
// memory, the agent's descriptors and the link are where they were, and the page still answers.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, truncate, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startPairingService } from '../lib/pairing_service.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const AGENT = process.env.ZELVANE_AGENT;
const SERVICE = process.env.ZELVANE_SERVICE;
// How long the page is left polling while the rest goes on.
const DURATION_MS = Number(process.env.ZELVANE_LONG_USE_SECONDS ?? 180) * 1000;
const PATIENCE_MS = 30_000;
// Requests in flight at once from the clients that close, and a pause between their rounds.
const KEPT_ALIVE_AT_ONCE = 8;
const ROUND_PAUSE_MS = 100;
const ABANDON_EVERY_MS = 1500;
const BIG_FILE_BYTES = 256 * 1024 * 1024;
// What settling may leave over: a descriptor or two in flight, and what the allocator keeps.
const DESCRIPTOR_SLACK = 3;
const MEMORY_SLACK_KIB = 16 * 1024;

let scratch;
let service;
let serviceUrl;
let port;
let browser;
let page;
let worker;

process.on('exit', () => {
  worker?.kill('SIGKILL');
  service?.kill('SIGKILL');
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(condition, what) {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`${what} did not happen`);
    await sleep(200);
  }
}

function runAgent(configHome, args) {
  return new Promise((resolve) => {
    execFile(AGENT, args, { env: { ...process.env, XDG_CONFIG_HOME: configHome } }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

async function descriptors(pid) {
  return (await readdir(`/proc/${pid}/fd`)).length;
}

async function residentKib(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

// One request on a connection kept alive, then the client closes it, as a browser tab does.
function keptAliveRequest() {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    const done = (ok) => { socket.destroy(); resolve(ok); };
    socket.setTimeout(PATIENCE_MS, () => done(false));
    socket.on('error', () => done(false));
    socket.on('connect', () => socket.write('GET /page.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n'));
    socket.on('data', (chunk) => {
      answer += chunk;
      const head = answer.indexOf('\r\n\r\n');
      const length = /content-length: (\d+)/i.exec(answer);
      if (head >= 0 && length && answer.length >= head + 4 + Number(length[1])) done(answer.startsWith('HTTP/1.1 200'));
    });
  });
}

// A download that the browser gives up after its first bytes.
function abandonedDownload(session) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const done = (ok) => { socket.destroy(); resolve(ok); };
    socket.setTimeout(PATIENCE_MS, () => done(false));
    socket.on('error', () => done(false));
    socket.on('connect', () => socket.write(
      `GET /api/v1/session/file?path=big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nZelvane-Session: ${session}\r\n\r\n`));
    let received = 0;
    socket.on('data', (chunk) => {
      received += chunk.length;
      if (received > 512 * 1024) done(true);
    });
  });
}

async function pageSession() {
  return page.evaluate(() => localStorage.getItem('zelvane.session'));
}

async function deviceState(session) {
  const answer = await fetch(`${serviceUrl}/api/v1/session`, { headers: { 'Zelvane-Session': session } });
  return (await answer.json()).device;
}

before(async () => {
  scratch = await mkdtemp(path.join(tmpdir(), 'zelvane-long-use.'));
  const started = startPairingService(SERVICE, { dataHome: path.join(scratch, 'data') });
  service = started.child;
  serviceUrl = await started.url;
  port = Number(new URL(serviceUrl).port);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  page = await browser.newPage();
  await page.goto(`${serviceUrl}/`);
});

// The worker writes its status as it stops: its folder can go only after it has.
function stopped(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

after(async () => {
  await browser?.close();
  await Promise.all([stopped(worker), stopped(service)]);
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('long use leaves the service, the agent and the link as they were', { timeout: DURATION_MS + 5 * PATIENCE_MS }, async () => {
  const shared = path.join(scratch, 'Shared');
  await mkdir(shared, { recursive: true });
  await writeFile(path.join(shared, 'hello.txt'), 'hello\n');
  await writeFile(path.join(shared, 'big.bin'), '');
  await truncate(path.join(shared, 'big.bin'), BIG_FILE_BYTES);

  const config = path.join(scratch, 'config');
  const code = await eventually(async () => {
    const text = (await page.locator('#code').innerText()).trim();
    return /^[0-9A-Z]{8}$/.test(text) ? text : null;
  }, 'a pair code on the page');
  const paired = await runAgent(config, ['pair', '--api-base', serviceUrl, '--pair-code', code, '--root-dir', shared]);
  assert.equal(paired.code, 0, paired.stderr);
  worker = spawn(AGENT, ['run'], { env: { ...process.env, XDG_CONFIG_HOME: config }, stdio: 'ignore' });
  const listed = async () => (await page.locator('#entries tbody tr td:first-child').allInnerTexts()).includes('hello.txt');
  await eventually(listed, 'the shared folder in the page');
  const session = await pageSession();

  // Warm: one of everything, so that what is measured later is growth, not first use.
  assert.ok(await keptAliveRequest());
  assert.ok(await abandonedDownload(session));
  await sleep(2000);
  const start = {
    serviceFds: await descriptors(service.pid),
    agentFds: await descriptors(worker.pid),
    serviceKib: await residentKib(service.pid),
  };

  let requests = 0;
  let abandoned = 0;
  const end = Date.now() + DURATION_MS;
  const downloads = (async () => {
    while (Date.now() < end) {
      assert.ok(await abandonedDownload(session), 'a download began');
      abandoned += 1;
      await sleep(ABANDON_EVERY_MS);
    }
  })();
  while (Date.now() < end) {
    const round = await Promise.all(Array.from({ length: KEPT_ALIVE_AT_ONCE }, keptAliveRequest));
    assert.ok(round.every(Boolean), 'every kept-alive request was answered');
    requests += round.length;
    await sleep(ROUND_PAUSE_MS);
  }
  await downloads;
  assert.ok(requests >= 1000, `only ${requests} requests were made`);

  await eventually(async () => await descriptors(service.pid) <= start.serviceFds + DESCRIPTOR_SLACK, 'the service back to its descriptors');
  await eventually(async () => await descriptors(worker.pid) <= start.agentFds + DESCRIPTOR_SLACK, 'the agent back to its descriptors');
  assert.ok(await residentKib(service.pid) < start.serviceKib + MEMORY_SLACK_KIB,
    `the service grew from ${start.serviceKib} KiB to ${await residentKib(service.pid)} KiB`);
  const device = await deviceState(session);
  assert.equal(device?.connected, true, 'the link is up');
  const status = JSON.parse((await runAgent(config, ['status', '--json'])).stdout);
  assert.equal(status.connected, true);
  await page.reload();
  await eventually(listed, 'the page answering after all that');
  console.log(`# ${requests} kept-alive requests, ${abandoned} abandoned downloads; service ${start.serviceFds} -> ${await descriptors(service.pid)} descriptors, ${start.serviceKib} -> ${await residentKib(service.pid)} KiB`);
});
