// The benchmarks' desktop: the end-to-end tests' private Xvfb and process
// sweep (tests/e2e/lib/desktop.mjs), with a launch that can start any program
// under WebKitWebDriver (the application or the bare window) through
// stamp_exec, so every run knows the wall-clock instant its program started.

import { spawn } from 'node:child_process';
import { readFile, readdir, readlink } from 'node:fs/promises';
import path from 'node:path';

import { Desktop, freePort, prepareRunFolders, processAlive, runEnvironment, waitFor } from '../../tests/e2e/lib/desktop.mjs';
import { driverIsReady, WebDriverSession } from '../../tests/e2e/lib/webdriver.mjs';

export { waitFor };


/** Ids of live processes whose environment holds `marker` (NAME=value). */
export async function processesWithMarker(marker) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const environ = await readFile(`/proc/${entry}/environ`, 'latin1');
      if (!environ.split('\0').includes(marker)) continue;
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z') found.push(Number(entry));
    } catch {
      // gone already
    }
  }
  return found;
}

/** Wall-clock milliseconds since the epoch, sub-millisecond. */
export function wallNow() {
  return performance.timeOrigin + performance.now();
}

export class BenchDesktop extends Desktop {
  /** `extraEnv` is added to the environment of every program launched. */
  static async start({ extraEnv = {}, ...options }) {
    const base = await Desktop.start(options);
    const desktop = Object.setPrototypeOf(base, BenchDesktop.prototype);
    desktop.extraEnv = extraEnv;
    return desktop;
  }

  /**
   * Starts `program --automation ...args` under a fresh WebKitWebDriver, in a fresh
   * home and settings folder, with the fake agent following `scenario`,
   * through stamp_exec. Resolves once the session exists, with the run:
   * {session, appPid, stampMs, agentDir, ...}. `capabilities` are added to
   * the session's (e.g. pageLoadStrategy); `agentBinary` replaces the fake
   * agent as AGENT_BINARY_PATH.
   */
  async launchProgram({ program, args = [], stampExec, scenario = {}, prefs, capabilities = {}, agentBinary = this.fakeAgent }) {
    const name = `run${this.runs.length + 1}`;
    const folder = path.join(this.root, name);
    const { home, config, agentDir } = await prepareRunFolders(folder, { scenario, prefs });
    const stampFile = path.join(folder, 'started-at');

    const marker = `ZELVANE_BENCH=${path.basename(this.root)}-${name}`;
    const env = {
      ...runEnvironment({ display: this.display, home, config, agentDir, agentBinary, marker }),
      ...this.extraEnv,
    };
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
    const run = { name, folder, home, config, agentDir, marker, driver, log: '', session: null, program };
    driver.stdout.on('data', (chunk) => (run.log += chunk));
    driver.stderr.on('data', (chunk) => (run.log += chunk));
    this.runs.push(run);

    const baseUrl = `http://127.0.0.1:${port}`;
    await waitFor('the driver', () => driverIsReady(baseUrl), 30_000, 20);
    run.session = await WebDriverSession.create(baseUrl, {
      'webkitgtk:browserOptions': { binary: stampExec, args: [stampFile, program, '--automation', ...args] },
      ...capabilities,
    });
    run.sessionAtMs = wallNow();
    run.stampMs = Number(await readFile(stampFile, 'utf8')) / 1e6;
    run.appPid = await waitFor('the program process', async () => {
      for (const pid of await processesWithMarker(marker)) {
        if ((await readlink(`/proc/${pid}/exe`).catch(() => '')) === program) return pid;
      }
      return 0;
    }, 20_000, 10);
    return run;
  }

  /**
   * Ends one run's session, driver and processes, and returns once they are
   * all gone, so that no run starts while the last one's are still ending
   * (stop() still sweeps).
   */
  async end(run) {
    // Taken first: once the program has ended, its sandboxed processes no
    // longer hang under it, and they need not carry the marker.
    const family = [...(await descendantsOf(run.appPid)), ...(await processesWithMarker(run.marker))];
    await run.session?.delete().catch(() => {});
    run.session = null;
    if (run.driver.exitCode === null && run.driver.signalCode === null) {
      const ended = new Promise((resolve) => run.driver.once('exit', resolve));
      run.driver.kill('SIGTERM');
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
      if (run.driver.exitCode === null && run.driver.signalCode === null) run.driver.kill('SIGKILL');
    }
    for (const pid of await processesWithMarker(run.marker)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    await waitFor('the run\'s processes to end', async () => {
      for (const pid of family) if (await processAlive(pid)) return false;
      return true;
    }, 10_000, 5);
  }
}

/** `pid` and every process below it, from each process's parent in /proc. */
async function descendantsOf(pid) {
  if (!pid) return [];
  const children = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone already
    }
  }
  const found = [];
  for (let queue = [pid]; queue.length > 0;) {
    const next = queue.shift();
    found.push(next);
    queue.push(...(children.get(next) ?? []));
  }
  return found;
}
