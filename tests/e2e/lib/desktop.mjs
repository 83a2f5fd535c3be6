// Runs the real application window for tests: a private Xvfb display, a
// WebKitWebDriver that starts build/zelvane --automation in a scratch home,
// and a sweep that ends every process the run started.

import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, readFile, readdir, readlink, realpath, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { driverIsReady, WebDriverSession } from './webdriver.mjs';

const SCREEN = '1280x1024x24';
const STARTUP_LIMIT_MS = 30_000;
const STOP_GRACE_MS = 5_000;

/** Polls `probe` until it returns something truthy; fails after `limitMs`. */
export async function waitFor(what, probe, limitMs = 20_000, pauseMs = 50) {
  const deadline = Date.now() + limitMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(pauseMs);
  }
}

/** Whether process `pid` still exists (a zombie counts as ended). */
export async function processAlive(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const outcome = await Promise.race([ended.then(() => 'ended'), sleep(STOP_GRACE_MS)]);
  if (outcome !== 'ended') {
    child.kill('SIGKILL');
    await ended;
  }
}

/**
 * Makes a run's folders under `folder`: a home, a settings folder holding
 * `prefs` (optional) as the preferences file, and the fake agent's folder
 * with `scenario`.
 */
export async function prepareRunFolders(folder, { scenario = {}, prefs } = {}) {
    const home = path.join(folder, 'home');
    const config = path.join(folder, 'config');
    const agentDir = path.join(folder, 'agent');
    for (const dir of [home, config, agentDir]) await mkdir(dir, { recursive: true });
    await writeFile(path.join(agentDir, 'scenario.json'), JSON.stringify(scenario));
    if (prefs) {
      await mkdir(path.join(config, 'com.quorlin.zelvane'), { recursive: true });
      await writeFile(path.join(config, 'com.quorlin.zelvane', 'desktop-supervisor-prefs.json'), JSON.stringify(prefs));
    }
  return { home, config, agentDir };
}

/**
 * The environment a run's driver and application get: only the run's own
 * folders, display and agent, plus `marker` (NAME=value) to find its
 * processes by. A null `agentBinary` leaves AGENT_BINARY_PATH unset.
 */
export function runEnvironment({ display, home, config, agentDir, agentBinary, marker, bus }) {
  const [markerName, markerValue] = marker.split('=');
  return {
    // The session bus only when a test asks for it (and runs under one).
    ...(bus ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } : {}),
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: config,
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    NO_AT_BRIDGE: '1',
    ...(agentBinary ? { AGENT_BINARY_PATH: agentBinary } : {}),
    FAKE_AGENT_DIR: agentDir,
    [markerName]: markerValue,
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Ids of the processes whose environment holds `marker` (NAME=value). */
async function processesWithMarker(marker) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const environ = await readFile(`/proc/${entry}/environ`, 'latin1');
      if (environ.split('\0').includes(marker) && (await processAlive(entry))) found.push(Number(entry));
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

async function startXvfb() {
  // -displayfd lets the server pick a free display number and tell us.
  // -noreset: a server resets when its last client leaves, and an application
  // started again at that moment cannot open the display.
  const args = ['-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp', '-noreset'];
  const child = spawn('Xvfb', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}: ${log}`)));
  });
  return { child, display };
}

/**
 * One private display and scratch folders for a test file. Each launch()
 * starts a fresh driver and application on it; stop() ends everything.
 */
export class Desktop {
  static async start({ appBinary, fakeAgent }) {
    const root = await mkdtemp(path.join(os.tmpdir(), 'zelvane-window-'));
    const xvfb = await startXvfb();
    const desktop = new Desktop({ appBinary, fakeAgent, root, xvfb });
    // A runner that gives up on the tests (a time limit) still gets the
    // display, the drivers and the applications ended.
    for (const signal of ['SIGINT', 'SIGTERM']) {
      process.once(signal, () => desktop.stop().finally(() => process.exit(1)));
    }
    return desktop;
  }

  constructor({ appBinary, fakeAgent, root, xvfb }) {
    this.appBinary = appBinary;
    this.fakeAgent = fakeAgent;
    this.root = root;
    this.xvfb = xvfb;
    this.display = xvfb.display;
    this.runs = [];
  }

  /**
   * Starts build/zelvane --automation with a fresh home, settings folder and
   * fake agent following `scenario`. `prefs` (optional) is written as the
   * preferences file first. `appBinary` and `agentBinary` replace the
   * desktop's own (a null agent leaves AGENT_BINARY_PATH unset); `cwd` is the
   * working folder the application starts in; `env` adds variables (the
   * driven window's shortened waits). `again` (an earlier run) starts
   * the application again on that run's folders, as a user who restarts it;
   * `bus` gives it the session bus the tests run under.
   */
  async launch({ scenario = {}, prefs, appBinary = this.appBinary, agentBinary = this.fakeAgent, cwd, again, bus = false, env: extra = {} } = {}) {
    const name = `run${this.runs.length + 1}`;
    const folder = again ? again.folder : path.join(this.root, name);
    const { home, config, agentDir } = again ?? (await prepareRunFolders(folder, { scenario, prefs }));

    const marker = `ZELVANE_WINDOW_TEST=${path.basename(this.root)}-${name}`;
    const env = { ...runEnvironment({ display: this.display, home, config, agentDir, agentBinary, marker, bus }), ...extra };
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, cwd: cwd ?? folder, stdio: ['ignore', 'pipe', 'pipe'] });
    const run = { name, folder, home, config, agentDir, marker, env, driver, log: '', session: null };
    driver.stdout.on('data', (chunk) => (run.log += chunk));
    driver.stderr.on('data', (chunk) => (run.log += chunk));
    this.runs.push(run);

    const baseUrl = `http://127.0.0.1:${port}`;
    await waitFor('the driver', () => driverIsReady(baseUrl), STARTUP_LIMIT_MS);
    run.startedAt = Date.now();
    try {
      run.session = await WebDriverSession.create(baseUrl, {
        'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'] },
      });
    } catch (error) {
      // What the driver and the application said is the only clue.
      throw new Error(`${error.message}; driver and application output:\n${run.log}`);
    }
    // The system shows a program started through a link by its real path.
    const appPath = await realpath(appBinary);
    run.appPid = await waitFor('the application process', async () => {
      for (const pid of await processesWithMarker(marker)) {
        if ((await readlink(`/proc/${pid}/exe`).catch(() => '')) === appPath) return pid;
      }
      return 0;
    });
    return run;
  }

  /**
   * Starts the application once more beside `run`, as a user would start it
   * a second time, and waits for it to end: {code, stderr}.
   */
  startAnother(run) {
    return new Promise((resolve, reject) => {
      const child = spawn(this.appBinary, [], { env: run.env, cwd: run.folder, stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (chunk) => (stderr += chunk));
      child.once('error', reject);
      child.once('exit', (code) => resolve({ code, stderr }));
    });
  }

  /** Processes of `run` still alive, the application's own included. */
  processesOf(run) {
    return processesWithMarker(run.marker);
  }

  /** Lines the fake agent logged: {args, pid} per invocation. */
  async agentInvocations(run) {
    const text = await readFile(path.join(run.agentDir, 'invocations.jsonl'), 'utf8').catch(() => '');
    return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  /** The fake worker's last record ({pid, connected}), or null. */
  async workerRecord(run) {
    const text = await readFile(path.join(run.agentDir, 'worker.json'), 'utf8').catch(() => '');
    return text ? JSON.parse(text) : null;
  }

  /** Ends every process of every run, the driver and the display. */
  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    for (const run of this.runs) {
      await run.session?.delete().catch(() => {});
      await stopProcess(run.driver);
      for (const pid of await processesWithMarker(run.marker)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // ended meanwhile
        }
      }
    }
    await stopProcess(this.xvfb.child);
    await rm(this.root, { recursive: true, force: true });
  }
}
