// The application as a user meets it: the real window and page, driven by
// typing and clicking, with the fake agent as real processes behind it.

import assert from 'node:assert/strict';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, processAlive, waitFor } from './lib/desktop.mjs';
import { PageUser } from './lib/page_user.mjs';

const APP = process.env.ZELVANE_APP;
const FAKE_AGENT = process.env.FAKE_AGENT;
const ARTIFACTS = process.env.ZELVANE_TEST_ARTIFACTS;

const DEFAULT_PREFS = '{\n  "desiredState": "disconnected",\n  "keepAliveOnExit": true\n}';

let desktop;
before(async () => {
  desktop = await Desktop.start({ appBinary: APP, fakeAgent: FAKE_AGENT });
});
after(async () => {
  await desktop?.stop();
});

async function launch(options) {
  const run = await desktop.launch(options);
  const user = new PageUser(run.session, desktop.display);
  await user.waitForFirstStatus();
  return { run, user };
}

const prefsText = (run) =>
  readFile(path.join(run.config, 'com.quorlin.zelvane', 'desktop-supervisor-prefs.json'), 'utf8');

async function screenshot(user, name) {
  if (!ARTIFACTS) return;
  await mkdir(ARTIFACTS, { recursive: true });
  await writeFile(path.join(ARTIFACTS, `${name}.png`), await user.session.screenshot());
}

async function liveWorkerPid(run) {
  const record = await desktop.workerRecord(run);
  return record && (await processAlive(record.pid)) ? record.pid : 0;
}

// A paired agent whose worker connects soon after it starts.
const pairedAgent = { run: { connectAfterMs: 300 } };
const disconnectedPrefs = { desiredState: 'disconnected', keepAliveOnExit: true };

test('first run asks for setup and writes the default preferences', async () => {
  const { run, user } = await launch({ scenario: { configured: false } });
  assert.equal(await user.badge(), 'Needs setup');
  assert.equal(await user.statusText(), 'No paired device found.');
  assert.equal(await user.isShown('setupFlow'), true);
  assert.equal(await prefsText(run), DEFAULT_PREFS);
  await screenshot(user, 'setup-view');
});

test('setup pairs, connects, and Disconnect stops the worker', async () => {
  const shared = path.join(desktop.root, 'my shared folder');
  await mkdir(shared, { recursive: true });
  const { run, user } = await launch({
    scenario: { configured: false, rootDir: shared, run: { connectAfterMs: 1500 } },
  });

  await user.type('pairCode', 'abcd 1234');
  assert.equal(await user.value('pairCode'), 'ABCD-1234');
  await user.click('nextBtn');
  await user.chooseFolder('chooseFolder', 'Choose folder to share', shared);
  assert.equal(await user.value('rootDir'), shared);
  await user.click('nextBtn');
  assert.equal(await user.text('reviewCode'), 'ABCD-1234');
  const shortened = shared.length > 42 ? `...${shared.slice(-39)}` : shared;
  assert.equal(await user.text('reviewFolder'), shortened);
  assert.equal(await user.attribute('reviewFolder', 'title'), shared);

  await user.recordStatusTexts();
  await user.click('connectBtn');
  await user.waitForStatus('Connected and healthy.', 20_000);
  const seen = await user.recordedStatusTexts();
  assert.ok(seen.indexOf('Starting connection...') < seen.indexOf('Connected and healthy.'), seen.join(' / '));
  assert.ok(seen.includes('Starting connection...'), seen.join(' / '));
  assert.equal(await user.badge(), 'Connected');
  assert.equal(await user.isShown('setupFlow'), false);
  const pair = (await desktop.agentInvocations(run)).find(({ args }) => args[0] === 'pair');
  assert.deepEqual(pair.args.slice(3), ['--pair-code', 'ABCD1234', '--root-dir', shared]);
  const worker = await liveWorkerPid(run);
  assert.ok(worker, 'the worker runs');
  assert.match(await prefsText(run), /"desiredState": "connected"/);
  await screenshot(user, 'connected-view');

  await user.click('disconnectBtn');
  await user.waitForStatus('Disconnected.');
  assert.equal(await processAlive(worker), false);
  assert.match(await prefsText(run), /"desiredState": "disconnected"/);
});

test('a worker that crashes while connected shows the exit at once', async () => {
  const { run, user } = await launch({
    scenario: { run: { connectAfterMs: 0, exitOnRequest: true, workerExitCode: 3 } },
    prefs: disconnectedPrefs,
  });
  await user.click('connectNowBtn');
  await user.waitForStatus('Connected and healthy.');
  const worker = await liveWorkerPid(run);
  await writeFile(path.join(run.agentDir, 'exit-now'), 'now');
  await waitFor('the worker to end', async () => !(await processAlive(worker)), 10_000, 10);
  const ended = Date.now();
  await user.waitForStatus('Connection error.', 5_000, 10);
  // Reported by the exit monitor within a pass or two, not by a later probe.
  assert.ok(Date.now() - ended < 3_000, `reported after ${Date.now() - ended} ms`);
  assert.equal(await user.text('status'), 'process_exited | Agent worker exited unexpectedly: exit code: 3');
  assert.equal(await user.badge(), 'Issue');
  await screenshot(user, 'error-view');
});

test('a worker that never becomes healthy times out with its reason', async () => {
  // The driven window's health wait, shortened: the outcome is the same as after 12 s.
  const env = { ZELVANE_AUTOMATION_HEALTH_WAIT_MS: '2000' };
  const { run, user } = await launch({ scenario: { run: {} }, prefs: disconnectedPrefs, env });
  await user.click('connectNowBtn');
  await user.waitForStatus('Connection error.', 30_000);
  assert.equal(
    await user.text('status'),
    'start_failed | Agent startup timed out waiting for connection health.',
  );
  assert.equal(await liveWorkerPid(run), 0);
});

test('Change Shared Folder shows the folder the agent reports', async () => {
  const next = path.join(desktop.root, 'next folder');
  await mkdir(next, { recursive: true });
  const { user } = await launch({ scenario: pairedAgent, prefs: disconnectedPrefs });
  await user.chooseFolder('changeFolderBtn', 'Choose new shared folder', next);
  await waitFor('the new folder', async () => (await user.text('sharedFolderPath')) === next);
});

test('Re-pair Device, then Cancel, returns to the status view', async () => {
  const { user } = await launch({ scenario: pairedAgent, prefs: disconnectedPrefs });
  assert.equal(await user.isShown('setupFlow'), false);
  await user.click('repairBtn');
  assert.equal(await user.isShown('setupFlow'), true);
  assert.equal(await user.statusText(), 'Re-pair this computer.');
  await user.click('cancelSetupBtn');
  await user.waitForStatus('Disconnected.');
  assert.equal(await user.isShown('setupFlow'), false);
  assert.equal(await user.isShown('repairBtn'), true);
});

test('closing with keep-alive off stops the worker and ends the application', async () => {
  const { run, user } = await launch({ scenario: pairedAgent, prefs: disconnectedPrefs });
  await user.click('keepAliveOnExit');
  await waitFor('keep-alive saved', async () => /"keepAliveOnExit": false/.test(await prefsText(run)));
  await user.click('connectNowBtn');
  await user.waitForStatus('Connected and healthy.');
  const worker = await liveWorkerPid(run);

  await run.session.closeWindow().catch(() => {});
  await waitFor('the application to exit', async () => !(await processAlive(run.appPid)));
  assert.equal(await processAlive(worker), false);
});

test('closing with keep-alive on leaves the connected worker running', async () => {
  const { run, user } = await launch({ scenario: pairedAgent, prefs: disconnectedPrefs });
  assert.equal(await user.isChecked('keepAliveOnExit'), true);
  await user.click('connectNowBtn');
  await user.waitForStatus('Connected and healthy.');
  const worker = await liveWorkerPid(run);

  await run.session.closeWindow().catch(() => {});
  await waitFor('the application to exit', async () => !(await processAlive(run.appPid)));
  assert.equal(await processAlive(worker), true);
  process.kill(worker, 'SIGTERM');
  await waitFor('the kept worker to stop', async () => !(await processAlive(worker)));
});

test('a missing agent is named on the status card', async () => {
  // A copy of the application alone in a folder, with no agent anywhere.
  const lonely = path.join(desktop.root, 'lonely');
  await mkdir(lonely, { recursive: true });
  await copyFile(APP, path.join(lonely, 'zelvane'));
  const { user } = await launch({ appBinary: path.join(lonely, 'zelvane'), agentBinary: null, cwd: lonely });
  assert.equal(await user.statusText(), 'Startup check failed.');
  assert.equal(
    await user.text('status'),
    'Agent binary not found. Set AGENT_BINARY_PATH or package agent alongside desktop app.',
  );
});

test('an agent error holding markup is shown as plain text', async () => {
  const shared = path.join(desktop.root, 'markup');
  await mkdir(shared, { recursive: true });
  const { user } = await launch({
    scenario: { configured: false, pair: { exitCode: 1, stderr: '<img src=x onerror=alert(1)><b>Code expired</b>' } },
  });
  await user.type('pairCode', 'WXYZ9876');
  await user.click('nextBtn');
  await user.chooseFolder('chooseFolder', 'Choose folder to share', shared);
  await user.click('nextBtn');
  await user.click('connectBtn');
  await user.waitForStatus('Connect failed.');
  assert.equal(await user.text('status'), 'Pairing failed: <img src=x onerror=alert(1)><b>Code expired</b>');
  assert.equal(await user.session.execute('return document.querySelectorAll("#status *").length'), 0);
});

test('keys alone walk the setup: focus follows each step and stays in the page', async () => {
  const shared = path.join(desktop.root, 'typed folder');
  await mkdir(shared, { recursive: true });
  const { run, user } = await launch({ scenario: { configured: false, run: { connectAfterMs: 300 } } });
  await user.focusWindow(run.appPid);
  const focusIs = (id) => waitFor(`focus on ${id}`, async () => (await user.focused()) === id, 5_000);
  // Focus that drops to the body or out of the page is what the user loses.
  const tabsStayInPage = async (count) => {
    const stops = [];
    for (let n = 0; n < count; n += 1) {
      user.keys('Tab');
      stops.push(await user.focused());
    }
    assert.deepEqual(stops.filter((stop) => stop.startsWith('(')), [], stops.join(' / '));
  };

  await focusIs('pairCode');
  user.typeKeys('abcd2345');
  user.keys('Return');
  await focusIs('rootDir');
  await tabsStayInPage(10);

  await user.click('rootDir');
  user.typeKeys(shared);
  user.keys('Return');
  await focusIs('h2');
  assert.equal(await user.text('reviewFolder'), shared.length > 42 ? `...${shared.slice(-39)}` : shared);
  await tabsStayInPage(10);

  await user.click('connectBtn');
  await user.waitForStatus('Connected and healthy.');
  await focusIs('statusCard');
  const pair = (await desktop.agentInvocations(run)).find(({ args }) => args[0] === 'pair');
  assert.deepEqual(pair.args.slice(-2), ['--root-dir', shared]);
});

test('the service address used to pair is offered again by Re-pair after a restart', async () => {
  const address = 'http://127.0.0.1:9876';
  const shared = path.join(desktop.root, 'remembered');
  await mkdir(shared, { recursive: true });
  const first = await launch({ scenario: { configured: false, run: { connectAfterMs: 300 } } });
  await first.user.type('pairCode', 'abcd2345');
  await first.user.click('nextBtn');
  await first.user.type('rootDir', shared);
  await first.user.click('nextBtn');
  await first.run.session.click('.advanced summary');
  await first.user.clear('apiBaseUrl');
  await first.user.type('apiBaseUrl', address);
  await first.user.click('connectBtn');
  await first.user.waitForStatus('Connected and healthy.');
  const pair = (await desktop.agentInvocations(first.run)).find(({ args }) => args[0] === 'pair');
  assert.deepEqual(pair.args.slice(1, 3), ['--api-base', address]);
  await first.user.click('disconnectBtn');
  await first.user.waitForStatus('Disconnected.');
  await first.run.session.closeWindow().catch(() => {});
  await waitFor('the application to exit', async () => !(await processAlive(first.run.appPid)));

  const { user } = await launch({ again: first.run });
  await user.click('repairBtn');
  assert.equal(await user.value('pairCode'), '');
  assert.equal(await user.value('apiBaseUrl'), address);
});
