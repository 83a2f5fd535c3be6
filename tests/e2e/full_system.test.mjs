// The whole system with nothing faked: the application pairs through the
// reference agent with a code from the local pairing service, connects, and a
// client acting as the browser session lists the shared folder.

import assert from 'node:assert/strict';
import { copyFile, mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, processAlive, waitFor } from './lib/desktop.mjs';
import { PageUser } from './lib/page_user.mjs';
import { startPairingService } from '../lib/pairing_service.mjs';

const APP = process.env.ZELVANE_APP;
const AGENT = process.env.ZELVANE_AGENT;
const SERVICE = process.env.ZELVANE_SERVICE;

let desktop;
let service;
let serviceUrl;
let pairedRun;

// Starts the service on `port` (0: any free one) with its database in the
// test's own folder, not the user's; its address.
function startService(port) {
  const started = startPairingService(SERVICE, { port, dataHome: path.join(desktop.root, 'service-data') });
  service = started.child;
  return started.url;
}

async function stopService() {
  const ended = new Promise((resolve) => service.once('exit', resolve));
  service.kill('SIGTERM');
  await ended;
}

before(async () => {
  desktop = await Desktop.start({ appBinary: APP, fakeAgent: AGENT });
  serviceUrl = await startService(0);
});

after(async () => {
  service?.kill('SIGTERM');
  await desktop?.stop();
});

// The browser session's side: the session in its header, the service's JSON API.
class BrowserSession {
  async call(method, address, body) {
    const response = await fetch(`${serviceUrl}${address}`, {
      method,
      headers: {
        ...(this.session ? { 'Zelvane-Session': this.session } : {}),
        ...(body ? { 'Content-Type': 'application/json' } : {}),
      },
      body: body ? JSON.stringify(body) : undefined,
    });
    assert.ok(response.ok, `${method} ${address} answered ${response.status}`);
    const answer = await response.json();
    if (answer.session) this.session = answer.session;
    return answer;
  }
}

test('pair with a code from the service, connect, and browse the shared folder', async () => {
  const shared = path.join(desktop.root, 'Shared');
  await mkdir(shared, { recursive: true });
  await writeFile(path.join(shared, 'hello.txt'), 'hello\n');

  const browser = new BrowserSession();
  const { code } = await browser.call('POST', '/api/v1/session/pair-code', {});

  const run = await desktop.launch();
  const user = new PageUser(run.session, desktop.display);
  await user.waitForFirstStatus();
  assert.equal(await user.statusText(), 'No paired device found.');

  await user.type('pairCode', code.toLowerCase());
  await user.click('nextBtn');
  await user.chooseFolder('chooseFolder', 'Choose folder to share', shared);
  await user.click('nextBtn');
  await user.session.execute('document.querySelector("details.advanced").open = true');
  await user.clear('apiBaseUrl');
  await user.type('apiBaseUrl', serviceUrl);
  await user.click('connectBtn');
  await user.waitForStatus('Connected and healthy.', 30_000);
  assert.equal(await user.text('sharedFolderPath'), shared);

  await waitFor('the device to be online', async () => {
    const session = await browser.call('GET', '/api/v1/session');
    return session.device?.connected;
  });
  const listing = await browser.call('GET', '/api/v1/session/files?path=');
  assert.deepEqual(
    listing.entries.map(({ name, type }) => ({ name, type })),
    [{ name: 'hello.txt', type: 'file' }],
  );

  await user.click('disconnectBtn');
  await user.waitForStatus('Disconnected.');
  pairedRun = run;
  process.kill(run.appPid, 'SIGTERM');
  await waitFor('the application to end', async () => !(await processAlive(run.appPid)), 15_000);
});

// Puts a fresh copy of the agent at `file`, as a package update replaces it.
async function installAgent(file) {
  await mkdir(path.dirname(file), { recursive: true });
  await copyFile(AGENT, `${file}.new`);
  await rename(`${file}.new`, file);
}

test('a kept worker is shown after a restart and an agent update, and the service going away and back is too', async () => {
  assert.ok(pairedRun, 'the pairing above');
  const agentBinary = path.join(desktop.root, 'bin', 'agent');
  await installAgent(agentBinary);
  let run = await desktop.launch({ again: pairedRun, agentBinary });
  let user = new PageUser(run.session, desktop.display);
  assert.equal(await user.waitForFirstStatus(), 'Disconnected.');
  await user.click('connectNowBtn');
  await user.waitForStatus('Connected and healthy.', 30_000);
  process.kill(run.appPid, 'SIGTERM');
  await waitFor('the application to end', async () => !(await processAlive(run.appPid)), 15_000);

  // Keep-alive was on: the worker goes on, and the next start says so, even
  // though the file it runs has been replaced meanwhile.
  await installAgent(agentBinary);
  run = await desktop.launch({ again: pairedRun, agentBinary });
  user = new PageUser(run.session, desktop.display);
  assert.equal(await user.waitForFirstStatus(), 'Connected and healthy.');

  const port = new URL(serviceUrl).port;
  await stopService();
  await user.waitForStatus('Connection error.', 10_000);
  // In the agent's words, once its worker has said them.
  await waitFor('the outage in the agent\'s words', async () => /pairing service/.test(await user.text('status')), 10_000);

  // The service keeps its pairings across the restart; the agent finds it again.
  await startService(port);
  await user.waitForStatus('Connected and healthy.', 60_000);

  await user.click('disconnectBtn');
  await user.waitForStatus('Disconnected.');
  const workers = [];
  for (const earlier of desktop.runs) {
    for (const pid of await desktop.processesOf(earlier)) {
      const cmdline = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
      if (cmdline.split('\0')[1] === 'run') workers.push(pid);
    }
  }
  assert.deepEqual(workers, [], 'no agent worker is left');
});
