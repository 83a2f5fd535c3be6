// The whole system with nothing faked: the application pairs through the
// reference agent with a code from the local pairing service, connects, and a
// client acting as the browser session lists the shared folder.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, waitFor } from './lib/desktop.mjs';
import { PageUser } from './lib/page_user.mjs';

const APP = process.env.ZELVANE_APP;
const AGENT = process.env.ZELVANE_AGENT;
const SERVICE = process.env.ZELVANE_SERVICE;

let desktop;
let service;
let serviceUrl;

before(async () => {
  desktop = await Desktop.start({ appBinary: APP, fakeAgent: AGENT });
  service = spawn(SERVICE, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  serviceUrl = await new Promise((resolve, reject) => {
    let text = '';
    service.stdout.on('data', (chunk) => {
      text += chunk;
      const found = text.match(/listening on (http:\/\/\S+?)\/?\n/);
      if (found) resolve(found[1]);
    });
    service.once('exit', (code) => reject(new Error(`the service ended with ${code}`)));
  });
});

after(async () => {
  service?.kill('SIGTERM');
  await desktop?.stop();
});

// The browser session's side: one cookie, the service's JSON API.
class BrowserSession {
  async call(method, address, body) {
    const response = await fetch(`${serviceUrl}${address}`, {
      method,
      headers: {
        ...(this.cookie ? { Cookie: this.cookie } : {}),
        ...(body ? { 'Content-Type': 'application/json' } : {}),
      },
      body: body ? JSON.stringify(body) : undefined,
    });
    const cookie = response.headers.get('set-cookie');
    if (cookie) this.cookie = cookie.split(';')[0];
    assert.ok(response.ok, `${method} ${address} answered ${response.status}`);
    return response.json();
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
});
