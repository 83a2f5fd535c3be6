// The real window against agents that misbehave: the window still opens,
// every agent call ends, the application can always be closed, and nothing
// it started is left running. A crashed page comes back.

import assert from 'node:assert/strict';
import { readFile, readlink, writeFile } from 'node:fs/promises';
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

const hang = { stdout: '', then: 'hang' };
const disconnectedPrefs = { desiredState: 'disconnected', keepAliveOnExit: true };

async function processesRunning(run, program) {
  const found = [];
  for (const pid of await desktop.processesOf(run)) {
    const exe = await readlink(`/proc/${pid}/exe`).catch(() => '');
    if (path.basename(exe) === program) found.push(pid);
  }
  return found;
}

async function endsOnSigterm(run) {
  process.kill(run.appPid, 'SIGTERM');
  await waitFor('the application to end', async () => !(await processAlive(run.appPid)), 15_000);
}

async function setScenario(run, scenario) {
  await writeFile(path.join(run.agentDir, 'scenario.json'), JSON.stringify(scenario));
}

test('the window opens while the start-up status never comes, and closes on SIGTERM', async () => {
  const run = await desktop.launch({ scenario: { status: hang } });
  const user = new PageUser(run.session, desktop.display);
  // The page is up and waiting for its first status, which the agent holds.
  await user.waitForStatus('Loading saved state...');
  assert.equal((await desktop.agentInvocations(run)).filter(({ args }) => args[0] === 'status').length, 1);

  await endsOnSigterm(run);
  assert.deepEqual(await processesRunning(run, path.basename(FAKE_AGENT)), []);
});

test('an agent whose status hangs costs the first status one wait, not one per question', async () => {
  const launched = Date.now();
  const run = await desktop.launch({ scenario: { status: hang } });
  const user = new PageUser(run.session, desktop.display);
  await user.waitForStatus('Startup check failed.', 40_000);
  assert.equal(await user.text('status'), 'The agent did not answer within 15 seconds.');
  // The page's own question joined the start-up's: one run, one limit (two
  // would take 30 s).
  const waited = Date.now() - launched;
  assert.ok(waited < 28_000, `the first status took ${waited} ms`);
  assert.equal((await desktop.agentInvocations(run)).filter(({ args }) => args[0] === 'status').length, 1);

  await endsOnSigterm(run);
  assert.deepEqual(await processesRunning(run, path.basename(FAKE_AGENT)), []);
});

test('a status that never comes during Connect ends in a sentence, and later commands answer', async () => {
  const run = await desktop.launch({ scenario: {}, prefs: { desiredState: 'disconnected', keepAliveOnExit: false } });
  const user = new PageUser(run.session, desktop.display);
  await user.waitForStatus('Disconnected.');

  await setScenario(run, { status: hang, run: { connectAfterMs: 0 } });
  await user.click('connectNowBtn');
  await user.waitForStatus('Connect failed.', 40_000);
  assert.equal(await user.text('status'), 'The agent did not answer within 15 seconds.');

  await setScenario(run, { run: { connectAfterMs: 0 } });
  await user.click('connectNowBtn');
  await user.waitForStatus('Connected and healthy.');

  await endsOnSigterm(run);
  assert.deepEqual(await processesRunning(run, path.basename(FAKE_AGENT)), []);
});

test('an answer of 100 MB is refused and the page stays small', async () => {
  const run = await desktop.launch({ scenario: { rootDirBytes: 100_000_000 } });
  const user = new PageUser(run.session, desktop.display);
  await user.waitForStatus('Startup check failed.', 30_000);
  assert.equal(await user.text('status'), "The agent's answer was larger than 1 MiB.");

  const webProcesses = await processesRunning(run, 'WebKitWebProcess');
  assert.ok(webProcesses.length > 0, 'the page has a web process');
  for (const pid of webProcesses) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8');
    const rssKiB = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
    assert.ok(rssKiB < 400 * 1024, `web process ${pid} holds ${rssKiB} KiB`);
  }
  await endsOnSigterm(run);
});

const statusQuestions = async (run) =>
  (await desktop.agentInvocations(run)).filter(({ args }) => args[0] === 'status').length;

// The driver ends its session when the page crashes, so the page that comes
// back is seen through what it does: it asks for the current status, as a
// page does on every load.
async function killPageAndSeeItBack(run, webProcess) {
  const asked = await statusQuestions(run);
  process.kill(webProcess, 'SIGKILL');
  await waitFor('a new web process', async () => {
    const now = await processesRunning(run, 'WebKitWebProcess');
    return now.length > 0 && !now.includes(webProcess) && now;
  });
  await waitFor('the page to ask for its status again', async () => (await statusQuestions(run)) > asked);
}

test('a page whose web process is killed comes back with the current status', async () => {
  const run = await desktop.launch({ scenario: { configured: false } });
  const user = new PageUser(run.session, desktop.display);
  await user.waitForStatus('No paired device found.');
  const [webProcess] = await processesRunning(run, 'WebKitWebProcess');
  await killPageAndSeeItBack(run, webProcess);
  assert.ok(await processAlive(run.appPid));
  await endsOnSigterm(run);
});

test('a page that keeps crashing leaves a window that still closes', async () => {
  const run = await desktop.launch({ scenario: { configured: false } });
  const user = new PageUser(run.session, desktop.display);
  await user.waitForStatus('No paired device found.');
  const killed = [];
  for (let crash = 0; crash < 2; ++crash) {
    const [webProcess] = await processesRunning(run, 'WebKitWebProcess');
    await killPageAndSeeItBack(run, webProcess);
    killed.push(webProcess);
  }
  const [third] = await processesRunning(run, 'WebKitWebProcess');
  process.kill(third, 'SIGKILL');
  killed.push(third);
  // The third crash within a minute stops the reloading.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual((await processesRunning(run, 'WebKitWebProcess')).filter((pid) => !killed.includes(pid)), []);
  assert.ok(await processAlive(run.appPid));
  await endsOnSigterm(run);
});
