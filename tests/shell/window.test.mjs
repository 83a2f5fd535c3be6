// The real window under a private Xvfb, driven through WebKitWebDriver, with
// the fake agent behind it.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, writeFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, processAlive, waitFor } from '../e2e/lib/desktop.mjs';

const APP = process.env.ZELVANE_APP;
const FAKE_AGENT = process.env.FAKE_AGENT;
const ARTIFACTS = process.env.ZELVANE_TEST_ARTIFACTS;
const SCREEN_COLOUR = process.env.SCREEN_COLOUR;
const VERSION = process.env.ZELVANE_VERSION;
const STYLE_SHEET = new URL('../../ui/src/style.css', import.meta.url);

let desktop;
before(async () => {
  desktop = await Desktop.start({ appBinary: APP, fakeAgent: FAKE_AGENT });
});
after(async () => {
  await desktop?.stop();
});

const statusText = (session) => session.execute('return document.getElementById("statusText").textContent');

async function firstStatusShown(session) {
  return waitFor('the first status', async () => {
    const text = await statusText(session);
    return text !== 'Loading saved state...' && text;
  });
}

async function saveScreenshot(session, name) {
  if (!ARTIFACTS) return;
  await mkdir(ARTIFACTS, { recursive: true });
  // The driver's picture is the last frame drawn; let the newest DOM reach it.
  await session.executeAsync('await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
  await writeFile(path.join(ARTIFACTS, `${name}.png`), await session.screenshot());
}

// Closes the window as the user would and waits for the application to end.
async function closeWindowAndAwaitExit(run) {
  await run.session.closeWindow().catch(() => {});
  await waitFor('the application to exit', async () => !(await processAlive(run.appPid)));
}

// Processes of the run besides the driver, once the web engine's helpers have
// followed the application out.
async function leftoversOf(run, expected = []) {
  return waitFor('the run to settle', async () => {
    const left = (await desktop.processesOf(run)).filter((pid) => pid !== run.driver.pid);
    return left.every((pid) => expected.includes(pid)) && left;
  });
}

/**
 * Starts the application as a user would, without --automation, in a fresh
 * folder under the desktop's root, with `env` added: {app, ended}.
 */
async function startPlain(name, env = {}) {
  const folder = await mkdtemp(path.join(desktop.root, `${name}-`));
  await writeFile(path.join(folder, 'scenario.json'), '{}');
  const app = spawn(APP, [], {
    env: {
      PATH: process.env.PATH,
      DISPLAY: desktop.display,
      HOME: folder,
      XDG_CONFIG_HOME: path.join(folder, 'config'),
      NO_AT_BRIDGE: '1',
      AGENT_BINARY_PATH: FAKE_AGENT,
      FAKE_AGENT_DIR: folder,
      ...env,
    },
    stdio: 'ignore',
  });
  return { app, folder, ended: new Promise((resolve) => app.once('exit', resolve)) };
}

test('without a display the application says so and fails', () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  const outcome = spawnSync(APP, [], { env, encoding: 'utf8', timeout: 30_000 });
  assert.notEqual(outcome.status, 0);
  assert.match(outcome.stderr, /^error while building desktop app: cannot open display/);
});

test('without --automation nothing can inspect or drive the window', async () => {
  const port = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  const inspector = `127.0.0.1:${port}`;
  const { app, folder, ended } = await startPlain('plain', {
    WEBKIT_INSPECTOR_SERVER: inspector,
    WEBKIT_INSPECTOR_HTTP_SERVER: inspector,
  });
  try {
    // The second status call is the page's first command: the web engine,
    // which opens any inspector as it starts, has long been running.
    await waitFor('the page to ask for its first status', async () => {
      const log = await readFile(path.join(folder, 'invocations.jsonl'), 'utf8').catch(() => '');
      return log.split('\n').filter((line) => line.includes('"status"')).length >= 2;
    });
    const listening = await new Promise((resolve) => {
      const client = net.connect(port, '127.0.0.1');
      client.once('connect', () => {
        client.destroy();
        resolve(true);
      });
      client.once('error', () => resolve(false));
    });
    assert.equal(listening, false, 'no inspector or automation endpoint is open');
  } finally {
    app.kill('SIGTERM');
    await ended;
  }
});

/** Ids of the processes below `pid`, children first. */
async function descendants(pid) {
  const found = [];
  const tasks = await readdir(`/proc/${pid}/task`).catch(() => []);
  for (const task of tasks) {
    const children = await readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '');
    for (const child of children.split(' ').filter(Boolean).map(Number)) {
      found.push(child, ...(await descendants(child)));
    }
  }
  return found;
}

async function processNamed(pids, name) {
  for (const pid of pids) {
    if ((await readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '')).trim() === name) return pid;
  }
  return 0;
}

test('the window shows the page background before the page paints', async () => {
  const background = (await readFile(STYLE_SHEET, 'utf8')).match(/--bg-0:\s*#([0-9a-f]{6})/i)[1].toLowerCase();
  const { app, ended } = await startPlain('first-frame');
  let webProcess = 0;
  try {
    // Held as soon as it exists, the page's process cannot paint: what shows
    // is the window's own doing. It needs far longer than this to paint.
    webProcess = await waitFor('the web process', async () => processNamed(await descendants(app.pid), 'WebKitWebProces'), 20_000, 2);
    process.kill(webProcess, 'SIGSTOP');
    const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: desktop.display }, encoding: 'utf8' });
    const window = await waitFor('the window', () => xdotool('search', '--onlyvisible', '--name', '^Zelvane$').trim().split('\n')[0]);
    const geometry = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', window).trim().split('\n').map((line) => line.split('=')),
    );
    const colourAt = (dx, dy) =>
      execFileSync(SCREEN_COLOUR, [String(Number(geometry.X) + dx), String(Number(geometry.Y) + dy)], {
        env: { ...process.env, DISPLAY: desktop.display },
        encoding: 'utf8',
      }).trim();
    // Black is the bare screen, before the window's first frame.
    const centre = [Math.floor(Number(geometry.WIDTH) / 2), Math.floor(Number(geometry.HEIGHT) / 2)];
    await waitFor('the first frame', () => colourAt(...centre) !== '000000');
    const shown = [[2, 2], centre, [Number(geometry.WIDTH) - 3, Number(geometry.HEIGHT) - 3]].map(([dx, dy]) => colourAt(dx, dy));
    assert.deepEqual(shown, [background, background, background]);
  } finally {
    if (webProcess) process.kill(webProcess, 'SIGCONT');
    app.kill('SIGTERM');
    await ended;
  }
});

// The page asks for its first status once the web engine runs in its sandbox.
async function pageAskedForStatus(folder) {
  return waitFor('the page to ask for its first status', async () => {
    const log = await readFile(path.join(folder, 'invocations.jsonl'), 'utf8').catch(() => '');
    return log.split('\n').filter((line) => line.includes('"status"')).length >= 2;
  });
}

for (const variable of ['XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR']) {
  test(`the window opens when ${variable} names a file`, async () => {
    const folder = await mkdtemp(path.join(desktop.root, 'odd-folders-'));
    await writeFile(path.join(folder, 'scenario.json'), '{}');
    await writeFile(path.join(folder, 'a-file'), 'not a folder');
    const app = spawn(APP, [], {
      env: {
        PATH: process.env.PATH,
        DISPLAY: desktop.display,
        HOME: folder,
        NO_AT_BRIDGE: '1',
        AGENT_BINARY_PATH: FAKE_AGENT,
        FAKE_AGENT_DIR: folder,
        [variable]: path.join(folder, 'a-file'),
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    app.stderr.on('data', (chunk) => (stderr += chunk));
    const ended = new Promise((resolve) => app.once('exit', (code, signal) => resolve({ code, signal })));
    const outcome = await Promise.race([pageAskedForStatus(folder).then(() => null), ended]);
    assert.equal(outcome, null, `the application ended at start: ${JSON.stringify(outcome)}\n${stderr}`);
    assert.match(stderr, new RegExp(`${variable} names "[^"]*a-file", which cannot hold this user's files`));
    app.kill('SIGTERM');
    assert.deepEqual(await ended, { code: 0, signal: null });
  });
}

test('the window serves the embedded page on its own origin and answers the bridge', async () => {
  const run = await desktop.launch({ scenario: {} });
  const { session } = run;
  assert.equal(await session.url(), 'zelvane://localhost/');
  assert.equal(await session.title(), 'Zelvane Setup');
  // The module script ran and its first command came back through the bridge.
  assert.equal(await firstStatusShown(session), 'Disconnected.');
  await saveScreenshot(session, 'page-disconnected');

  const served = await session.executeAsync(`
    const fetched = async (address) => {
      const response = await fetch(address);
      return [response.status, response.headers.get('content-type')];
    };
    const script = document.querySelector('script[type=module]').getAttribute('src');
    const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    return {
      page: await fetched('/'),
      script: await fetched(script),
      style: await fetched(style),
      missing: await fetched('/assets/missing.js'),
      styleRules: document.styleSheets[0].cssRules.length,
    };`);
  assert.deepEqual(served.page, [200, 'text/html']);
  assert.deepEqual(served.script, [200, 'text/javascript']);
  assert.deepEqual(served.style, [200, 'text/css']);
  assert.equal(served.missing[0], 404);
  assert.ok(served.styleRules > 0, 'the style sheet applies');

  const bridge = await session.executeAsync(`
    const rejection = (promise) => promise.then(() => 'resolved', (error) => error);
    const b = window.zelvaneBridge;
    return {
      status: await b.invoke('get_connection_status', {}),
      unknown: await rejection(b.invoke('no_such_command', {})),
      manyFolders: await rejection(b.openDialog({ directory: true, multiple: true })),
      info: await b.appInfo(),
      pageReachesHandler: window.webkit?.messageHandlers?.zelvane !== undefined,
    };`);
  assert.equal(bridge.status.phase, 'disconnected');
  assert.equal(bridge.status.configured, true);
  assert.equal(bridge.unknown, 'unknown command `no_such_command`');
  assert.match(bridge.manyFolders, /only one folder/);
  assert.equal(bridge.info.name, 'Zelvane');
  assert.equal(bridge.info.version, VERSION);
  assert.equal(bridge.pageReachesHandler, false, 'only the bridge world posts to the native side');

  // The page's font stack, drawn with the families this computer has: the
  // page's own rule keeps them all, the window leaves out the missing ones.
  const fonts = await session.execute(`
    const rule = [...document.styleSheets[0].cssRules].find((r) => r.selectorText === 'body');
    return { declared: rule.style.fontFamily, used: getComputedStyle(document.body).fontFamily };`);
  const installed = new Set(execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' })
    .split('\n').flatMap((line) => line.split(',')).map((name) => name.trim().toLowerCase()));
  const families = (stack) => stack.split(',').map((name) => name.trim().replace(/^["']|["']$/g, ''));
  const expected = families(fonts.declared).filter((name) => name === 'sans-serif' || installed.has(name.toLowerCase()));
  assert.deepEqual(families(fonts.used), expected);

  await closeWindowAndAwaitExit(run);
});

test('the window stays on its own origin', async () => {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.end('<p>elsewhere</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const elsewhere = `http://127.0.0.1:${server.address().port}/`;
  try {
    const run = await desktop.launch({ scenario: {} });
    const { session } = run;
    await firstStatusShown(session);

    // A refused navigation never finishes loading, so the driver stops waiting
    // for it after its page-load limit; an allowed one would have asked the
    // server long before.
    await session.setTimeouts({ pageLoad: 2000 });
    await assert.rejects(session.navigate(elsewhere));
    const opened = await session.execute('return window.open(arguments[0]) === null', elsewhere);
    await session.execute('location.href = arguments[0]', elsewhere);
    // The page's own origin is allowed, and waited for.
    await session.setTimeouts({ pageLoad: 30_000 });
    await session.navigate('zelvane://localhost/?after');

    assert.equal(opened, true, 'new windows are refused');
    assert.equal(await session.url(), 'zelvane://localhost/?after');
    assert.deepEqual(requests, [], 'nothing was asked of the other origin');
    await closeWindowAndAwaitExit(run);
  } finally {
    server.close();
  }
});

test('events reach the page while a slow start is pending, and commands wait their turn', async () => {
  // The worker never becomes healthy by itself: the start stays pending until
  // the test ends the worker.
  const run = await desktop.launch({ scenario: { run: {} } });
  const { session } = run;
  await firstStatusShown(session);

  await session.execute(`
    const probe = { events: [], ticks: 0, startSettled: false };
    window.zelvaneBridge.listen('connection-status', (status) => {
      probe.events.push({ phase: status.phase, startSettled: probe.startSettled });
    });
    setInterval(() => probe.ticks++, 20);
    probe.start = window.zelvaneBridge.invoke('start_connection', {}).finally(() => {
      probe.startSettled = true;
    });
    probe.next = window.zelvaneBridge.invoke('get_connection_status', {}).then(() => probe.startSettled);
    window.probe = probe;`);

  // Seen through the driver, whose every command passes the main loop: the
  // "starting" event arrived and the page keeps running while the start waits.
  const ticksThen = await waitFor('the starting event while the start is pending', () =>
    session.execute(`
      const starting = probe.events.some((e) => e.phase === 'starting' && !e.startSettled);
      return starting && !probe.startSettled && probe.ticks;`),
  );
  await waitFor('the page timer to keep ticking', () =>
    session.execute('return !probe.startSettled && probe.ticks > arguments[0] + 5', ticksThen),
  );
  await saveScreenshot(session, 'page-starting');
  assert.equal(await statusText(session), 'Starting connection...');

  const worker = await desktop.workerRecord(run);
  process.kill(worker.pid, 'SIGKILL');
  const outcome = await session.executeAsync(`
    const status = await probe.start;
    return { phase: status.phase, nextRanAfterStart: await probe.next };`);
  assert.equal(outcome.phase, 'error');
  assert.equal(outcome.nextRanAfterStart, true, 'the second command ran after the first one ended');

  await closeWindowAndAwaitExit(run);
  assert.deepEqual(await leftoversOf(run), []);
});

async function connect(run) {
  await firstStatusShown(run.session);
  const status = await run.session.executeAsync(`return await window.zelvaneBridge.invoke('start_connection', {});`);
  assert.equal(status.phase, 'connected');
  const worker = await desktop.workerRecord(run);
  assert.ok(await processAlive(worker.pid));
  return worker.pid;
}

test('closing the window leaves the worker running when the user wants to stay connected', async () => {
  const run = await desktop.launch({ scenario: { run: { connectAfterMs: 200 } } });
  const workerPid = await connect(run);
  await saveScreenshot(run.session, 'page-connected');

  await closeWindowAndAwaitExit(run);
  assert.deepEqual(await leftoversOf(run, [workerPid]), [workerPid], 'only the worker is left');
  process.kill(workerPid, 'SIGTERM');
});

test('closing the window stops the worker when keep-alive is off', async () => {
  const run = await desktop.launch({ scenario: { run: { connectAfterMs: 200 } } });
  const workerPid = await connect(run);
  const status = await run.session.executeAsync(
    `return await window.zelvaneBridge.invoke('set_keep_alive_on_exit', { input: { keepAliveOnExit: false } });`,
  );
  assert.equal(status.keepAliveOnExit, false);

  await closeWindowAndAwaitExit(run);
  assert.deepEqual(await leftoversOf(run), [], 'the worker and the application are gone');
  assert.equal(await processAlive(workerPid), false);
});

test('closing the window ends the application even while a command never finishes', async () => {
  // The agent's calls have no time limit; this pairing never answers.
  const run = await desktop.launch({ scenario: { pair: { delayMs: 600_000 } } });
  await firstStatusShown(run.session);
  await run.session.execute(`
    window.zelvaneBridge.invoke('connect', {
      input: { apiBaseUrl: 'http://127.0.0.1:9', pairCode: 'ABCD2345', rootDir: '/shared' },
    });`);
  await waitFor('the pairing to be under way', async () =>
    (await desktop.agentInvocations(run)).some((call) => call.args[0] === 'pair'),
  );

  await closeWindowAndAwaitExit(run);
});
