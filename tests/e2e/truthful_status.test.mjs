// What the window says is true, and everything it shows can be stopped: a
// worker kept running across a restart, a link that goes down and comes back,
// and a second start of the application.

import assert from 'node:assert/strict';
import { rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, processAlive, waitFor } from './lib/desktop.mjs';
import { PageUser } from './lib/page_user.mjs';

const APP = process.env.ZELVANE_APP;
const FAKE_AGENT = process.env.FAKE_AGENT;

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
  const first = await user.waitForFirstStatus();
  return { run, user, first };
}

async function closeApp(run) {
  process.kill(run.appPid, 'SIGTERM');
  await waitFor('the application to end', async () => !(await processAlive(run.appPid)), 15_000);
}

async function liveWorkerPid(run) {
  const record = await desktop.workerRecord(run);
  return record && (await processAlive(record.pid)) ? record.pid : 0;
}

const connectsAtOnce = { run: { connectAfterMs: 0 } };
const disconnectedPrefs = { desiredState: 'disconnected', keepAliveOnExit: true };

// Connects, closes the window with keep-alive on, and starts it again.
async function restartWithKeptWorker(scenario) {
  const { run, user } = await launch({ scenario, prefs: disconnectedPrefs });
  await user.click('connectNowBtn');
  await user.waitForStatus('Connected and healthy.');
  const worker = await liveWorkerPid(run);
  assert.ok(worker, 'the worker runs');
  await closeApp(run);
  assert.ok(await processAlive(worker), 'keep-alive leaves the worker running');
  const again = await launch({ again: run });
  return { ...again, worker };
}

test('after a restart a kept worker is shown as connected from the first status, and Disconnect stops it', async () => {
  const { user, first, worker } = await restartWithKeptWorker(connectsAtOnce);
  assert.equal(first, 'Connected and healthy.');
  assert.equal(await user.badge(), 'Connected');

  await user.click('disconnectBtn');
  await user.waitForStatus('Disconnected.');
  assert.equal(await processAlive(worker), false);
});

test('after a restart, closing with keep-alive off stops the kept worker', async () => {
  const { run, user, worker } = await restartWithKeptWorker(connectsAtOnce);
  await user.click('keepAliveOnExit');
  await waitFor('keep-alive off', async () => !(await user.isChecked('keepAliveOnExit')));
  await closeApp(run);
  assert.equal(await processAlive(worker), false);
});

test('an agent that does not name its worker keeps the earlier behaviour', async () => {
  const { first, worker } = await restartWithKeptWorker({ ...connectsAtOnce, reportsWorkerPid: false });
  assert.equal(first, 'Disconnected.');
  assert.ok(await processAlive(worker), 'a worker nobody vouched for is left alone');
});

test('a link that goes down is shown with the agent\'s words, and when it comes back', async () => {
  const { run, user } = await launch({ scenario: connectsAtOnce, prefs: disconnectedPrefs });
  await user.click('connectNowBtn');
  await user.waitForStatus('Connected and healthy.');

  await writeFile(path.join(run.agentDir, 'link-down'), 'down');
  await user.waitForStatus('Connection error.', 10_000);
  assert.equal(await user.text('status'), 'link down by request');
  assert.equal(await user.isShown('disconnectBtn'), true);
  // The worker still runs: Connect could only wait on it.
  assert.equal(await user.isShown('connectNowBtn'), false);

  await rm(path.join(run.agentDir, 'link-down'));
  await user.waitForStatus('Connected and healthy.', 10_000);

  await writeFile(path.join(run.agentDir, 'link-down'), 'down');
  await user.waitForStatus('Connection error.', 10_000);
  const worker = await liveWorkerPid(run);
  await user.click('disconnectBtn');
  await user.waitForStatus('Disconnected.');
  assert.equal(await processAlive(worker), false);
});

for (const bus of [false, true]) {
  test(`a start while the first is still closing ${bus ? 'on a session bus ' : ''}waits for it to end, then opens`, async () => {
    const scenario = { run: { connectAfterMs: 0, ignoreTerm: true } };
    const { run, user } = await launch({ scenario, prefs: disconnectedPrefs, bus });
    await user.click('connectNowBtn');
    await user.waitForStatus('Connected and healthy.');
    await user.click('keepAliveOnExit');
    await waitFor('keep-alive off', async () => !(await user.isChecked('keepAliveOnExit')));
    const worker = await liveWorkerPid(run);

    // The worker ignores the gentle stop, so the first takes its grace period to close.
    process.kill(run.appPid, 'SIGTERM');
    const again = await launch({ again: run, bus });
    assert.equal(await processAlive(run.appPid), false, 'the first had ended before the second opened');
    assert.equal(await processAlive(worker), false);
    assert.equal(again.first, 'Disconnected.');
    // Its name on the bus would answer the next test's start.
    await closeApp(again.run);
  });
}

for (const bus of [false, true]) {
  test(`a second start ${bus ? 'on a session bus' : 'without a session bus'} leaves the first as the only one`, async () => {
    const { run, user } = await launch({ scenario: connectsAtOnce, prefs: disconnectedPrefs, bus });
    const second = await desktop.startAnother(run);
    assert.equal(second.code, 0);
    assert.match(second.stderr, /Zelvane is already running/);
    assert.ok(await processAlive(run.appPid));
    // The first still answers the page and starts the one worker.
    await user.click('connectNowBtn');
    await user.waitForStatus('Connected and healthy.');
    const runs = (await desktop.agentInvocations(run)).filter(({ args }) => args[0] === 'run');
    assert.equal(runs.length, 1);
    await closeApp(run);
  });
}
