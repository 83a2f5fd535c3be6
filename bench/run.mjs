// Runs Zelvane's benchmarks against the real window under a private Xvfb and
// WebKitWebDriver, and prints one table per benchmark: min / median / max
// over repeated runs, beside the baseline measured in the same run.
//
//   node bench/run.mjs [cold] [parts] [bridge] [stop] [crash] [idle] [gap]
//
// (all of them without arguments). bench/run.sh builds what is needed first.
// Environment: BENCH_RUNS (repetitions, default 8), BENCH_COLD_RUNS (cold
// starts per program in table 1, default 30), BENCH_PARTS_RUNS (per variant
// in table 1b, default 12), BENCH_DMABUF=1 (keep WebKit's default
// renderer, see RENDERER_ENV), ZELVANE_BUILD_DIR (default build/),
// ZELVANE_BENCH_BUILD_DIR (default build/bench/).
// The method behind every figure is in bench/README.md.

import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { BenchDesktop, waitFor } from './lib/harness.mjs';
import { cpuTicks, executable, processTree, statusKb, threadCpuNs, TICKS_PER_SECOND, webkitProcesses } from './lib/proc.mjs';
import { format, percentile, printGrid, printTable, summary } from './lib/stats.mjs';

const root = path.resolve(import.meta.dirname, '..');
const build = path.resolve(process.env.ZELVANE_BUILD_DIR ?? path.join(root, 'build'));
const benchBuild = path.resolve(process.env.ZELVANE_BENCH_BUILD_DIR ?? path.join(build, 'bench'));
const APP = path.join(build, 'zelvane');
const FAKE_AGENT = path.join(build, 'tests', 'fake-agent');
const REAL_AGENT = path.join(build, 'agent');
const execFileAsync = promisify(execFile);
const BARE = path.join(benchBuild, 'bare_window');
const STAMP_EXEC = path.join(benchBuild, 'stamp_exec');
const EXIT_WATCH = path.join(benchBuild, 'exit_watch');
const SPAWN_STATUS = path.join(benchBuild, 'spawn_status');
const APP_VARIANTS = path.join(benchBuild, 'app_variants');
const PAINT_WATCH = path.join(benchBuild, 'paint_watch');

const RUNS = Number(process.env.BENCH_RUNS ?? 8);
// Start-up varies more from run to run: more runs for the cold-start tables,
// the most for the one the target is read from (its median moves by a few
// per cent between runs of a dozen).
const COLD_RUNS = Number(process.env.BENCH_COLD_RUNS ?? 30);
const PARTS_RUNS = Number(process.env.BENCH_PARTS_RUNS ?? 12);
// Enough crashes that an end missed once in a few dozen shows.
const CRASH_RUNS = Math.max(100, RUNS);
const BRIDGE_CALLS = 25;
const IDLE_WINDOW_MS = 60_000;
const MEMORY_SETTLE_MS = 1_500;
const STARTING_TEXTS = ['Preparing setup\u2026', 'Loading saved state...'];

const ALL = ['cold', 'parts', 'bridge', 'stop', 'crash', 'idle', 'gap'];
const chosen = process.argv.slice(2).length ? process.argv.slice(2) : ALL;
for (const name of chosen) {
  if (!ALL.includes(name)) throw new Error(`unknown benchmark "${name}" (known: ${ALL.join(', ')})`);
}

// Helper processes of ours (paint_watch, exit_watch), ended with the run.
const helpers = new Set();
function startHelper(program, args, options) {
  const child = spawn(program, args, options);
  helpers.add(child);
  child.once('exit', () => helpers.delete(child));
  return child;
}
process.on('exit', () => {
  for (const child of helpers) child.kill('SIGKILL');
});

// In the page: wall-clock milliseconds, the same clock as CLOCK_REALTIME.
const PAGE_NOW = 'const now = () => performance.timeOrigin + performance.now();';

// ---------------------------------------------------------------------------
// 1. Cold start, and 5a. peak memory.
//
// Nothing reaches a program from the driver until its page has loaded (the
// driver's default page-load strategy). Meanwhile paint_watch copies the
// status line's rectangle off the X screen every PAINT_PERIOD_US: the first
// moment the line shows the text it ends with is when the first status was
// painted, on screen. The page's own Navigation and Paint Timing give
// DOMContentLoaded and the first contentful paint afterwards. Peak memory is
// read from the same runs once they have settled.

const PAINT_PERIOD_US = 2_000;
// Long enough for the status line to have its lasting text.
const STATUS_SETTLE_MS = 700;

// The page's own timings, once it has loaded and painted.
const PAGE_TIMES = `${PAGE_NOW}
  const firstPaint = () => performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  while (!firstPaint() || document.readyState === 'loading') await new Promise((resolve) => setTimeout(resolve, 10));
  const navigation = performance.getEntriesByType('navigation')[0];
  return { timeOrigin: performance.timeOrigin, dcl: navigation.domContentLoadedEventStart,
           firstPaint: firstPaint().startTime, clockSkew: Date.now() - now() };`;

const STATUS_LINE = `const line = document.getElementById('statusText');
  const box = line.getBoundingClientRect();
  return { text: line.textContent, x: Math.floor(box.left + window.screenX), y: Math.floor(box.top + window.screenY),
           width: Math.ceil(box.width), height: Math.ceil(box.height) };`;

/** Starts paint_watch on `box`; resolves once it watches, with stop() giving the changes [{at, hash}]. */
async function watchPaint(display, box) {
  const child = startHelper(PAINT_WATCH, [box.x, box.y, box.width, box.height, PAINT_PERIOD_US, 60_000].map(String), {
    env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  const ended = new Promise((resolve) => child.once('exit', resolve));
  await waitFor('paint_watch', () => text.startsWith('ready\n') || child.exitCode !== null, 5_000, 1);
  if (!text.startsWith('ready\n')) throw new Error(`paint_watch did not start on ${display} (${JSON.stringify(box)})`);
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended;
      return text.trim().split('\n').slice(1).map((line) => {
        const [at, hash] = line.split(' ');
        return { at: Number(at) / 1e6, hash };
      });
    },
  };
}

// The status line's place, read once per program from a settled run.
const statusBoxes = new Map();

async function coldRun(desktop, program, { args = [], memory = true } = {}) {
  const key = [program, ...args].join(' ');
  const box = statusBoxes.get(key);
  const watch = box ? await watchPaint(desktop.display, box) : null;
  const run = await desktop.launchProgram({ program, args, stampExec: STAMP_EXEC });
  try {
    const seen = await run.session.executeAsync(PAGE_TIMES);
    const figures = {
      navigationStart: seen.timeOrigin - run.stampMs,
      domContentLoaded: seen.timeOrigin + seen.dcl - run.stampMs,
      firstPaint: seen.timeOrigin + seen.firstPaint - run.stampMs,
      clockSkew: seen.clockSkew,
    };
    await sleep(memory ? MEMORY_SETTLE_MS : STATUS_SETTLE_MS);
    const line = await run.session.execute(STATUS_LINE);
    figures.statusText = line.text;
    if (!box) {
      statusBoxes.set(key, line);
    } else {
      if (line.x !== box.x || line.y !== box.y || line.width !== box.width || line.height !== box.height) {
        throw new Error(`the status line moved: ${JSON.stringify(line)} is not ${JSON.stringify(box)}`);
      }
      // The first time the line showed what it shows now.
      const changes = await watch.stop();
      const final = changes.at(-1);
      const first = changes.find((change) => change.hash === final?.hash);
      figures.statusShown = first ? first.at - run.stampMs : null;
    }
    if (memory) {
      const processes = await webkitProcesses(run.appPid);
      figures.memory = {
        ui: await statusKb(processes.ui, 'VmHWM'),
        web: await statusKb(processes.web, 'VmHWM'),
        network: await statusKb(processes.network, 'VmHWM'),
      };
    }
    return figures;
  } finally {
    await watch?.stop();
    await desktop.end(run);
  }
}

// The order of round `round`: each round starts one further along, so every
// program runs after each of the others about as often. A start is slower
// after some programs than after others (what the last run left to the
// machine), and a fixed order would charge that to one of them.
function inTurn(names, round) {
  const shift = round % names.length;
  return [...names.slice(shift), ...names.slice(0, shift)];
}

async function coldStart(desktop) {
  const programs = { app: APP, bare: BARE };
  // One unrecorded run each first: it finds where the status line is, and
  // puts the files in the page cache for every program alike.
  for (const program of Object.values(programs)) await coldRun(desktop, program);
  const results = { app: [], bare: [] };
  for (let i = 0; i < COLD_RUNS; i++) {
    for (const key of inTurn(Object.keys(programs), i)) results[key].push(await coldRun(desktop, programs[key]));
  }

  const pick = (key, field) => results[key].map((r) => r[field]).filter((v) => v !== null && v !== undefined);
  const rows = {
    status: ['zelvane: first status on screen', pick('app', 'statusShown')],
    bareDcl: ['bare window: DOMContentLoaded', pick('bare', 'domContentLoaded')],
    bareStatus: ['bare window: its status on screen', pick('bare', 'statusShown')],
    appDcl: ['zelvane: DOMContentLoaded', pick('app', 'domContentLoaded')],
    appPaint: ['zelvane: first contentful paint', pick('app', 'firstPaint')],
    barePaint: ['bare window: first contentful paint', pick('bare', 'firstPaint')],
    appNav: ['zelvane: navigation start', pick('app', 'navigationStart')],
    bareNav: ['bare window: navigation start', pick('bare', 'navigationStart')],
  };
  printTable(`1. Cold start: process start -> page ready (ms, ${COLD_RUNS} runs each)`,
    Object.values(rows).map(([label, values]) => [label, summary(values)]));
  const ratio = (a, b) => (summary(rows[a][1]).median / summary(rows[b][1]).median).toFixed(2);
  const skew = Math.max(...Object.values(results).flat().map((r) => Math.abs(r.clockSkew)));
  const texts = (key) => [...new Set(results[key].map((r) => r.statusText))].join('", "');
  console.log(`   median ratios zelvane / bare (target <= 1.10): status on screen / DOMContentLoaded ${ratio('status', 'bareDcl')}; ` +
    `status on screen / status on screen ${ratio('status', 'bareStatus')}; DOMContentLoaded ${ratio('appDcl', 'bareDcl')}; ` +
    `first contentful paint ${ratio('appPaint', 'barePaint')}`);
  console.log(`   statuses: zelvane "${texts('app')}", bare window "${texts('bare')}"; screen copied every ${PAINT_PERIOD_US / 1000} ms; ` +
    `page clock vs Date.now(): ${skew.toFixed(1)} ms at most`);

  const memory = (key, part) => results[key].map((r) => r.memory[part] / 1024);
  const sum = (key) => results[key].map((r) => (r.memory.ui + r.memory.web) / 1024);
  const median = (values) => summary(values).median;
  printTable(`5a. Peak resident memory, VmHWM ${MEMORY_SETTLE_MS / 1000} s after the first paint (MiB, ${COLD_RUNS} runs each)`, [
    ['zelvane: UI process', summary(memory('app', 'ui'))],
    ['bare window: UI process', summary(memory('bare', 'ui'))],
    ['zelvane: web process', summary(memory('app', 'web'))],
    ['bare window: web process', summary(memory('bare', 'web'))],
    ['zelvane: UI + web', summary(sum('app'))],
    ['bare window: UI + web', summary(sum('bare'))],
    ['zelvane: network process', summary(memory('app', 'network'))],
    ['bare window: network process', summary(memory('bare', 'network'))],
  ], 1);
  console.log(`   median ratios zelvane / bare (target <= 1.10): UI ${(median(memory('app', 'ui')) / median(memory('bare', 'ui'))).toFixed(2)}, ` +
    `web ${(median(memory('app', 'web')) / median(memory('bare', 'web'))).toFixed(2)}, ` +
    `UI + web ${(median(sum('app')) / median(sum('bare'))).toFixed(2)}`);
}

// 1b. Where the application's cold start goes: the same measure for variants
// that each leave one part out.

async function coldStartParts(desktop) {
  const programs = {
    'zelvane as built': [APP, []],
    'zelvane as built, from the variants\' program': [APP_VARIANTS, ['as-shipped']],
    'same, start-up probe publishes nothing': [APP_VARIANTS, ['silent-probe']],
    'same, silent start-up on its own thread': [APP_VARIANTS, ['silent-threaded']],
    'same, no setup hook at all': [APP_VARIANTS, ['no-setup']],
    'bare window + bridge scripts + app view': [BARE, ['--bridge', '--app-view']],
    'bare window, its web process sandboxed as the application\'s': [BARE, ['--sandbox']],
    'bare window': [BARE, []],
  };
  for (const [program, args] of Object.values(programs)) {
    if (!statusBoxes.has([program, ...args].join(' '))) await coldRun(desktop, program, { args, memory: false });
  }
  const results = Object.fromEntries(Object.keys(programs).map((name) => [name, []]));
  for (let i = 0; i < PARTS_RUNS; i++) {
    for (const name of inTurn(Object.keys(programs), i)) {
      const [program, args] = programs[name];
      results[name].push(await coldRun(desktop, program, { args, memory: false }));
    }
  }
  const rows = [];
  const shown = (name) => results[name].map((r) => r.statusShown).filter((v) => v !== null);
  for (const [name, runs] of Object.entries(results)) {
    const texts = [...new Set(runs.map((r) => r.statusText))].join('", "');
    rows.push([`${name}: status on screen ("${texts}")`, summary(shown(name))]);
  }
  for (const [name, runs] of Object.entries(results)) {
    rows.push([`${name}: first contentful paint`, summary(runs.map((r) => r.firstPaint))]);
  }
  for (const [name, runs] of Object.entries(results)) {
    rows.push([`${name}: navigation start`, summary(runs.map((r) => r.navigationStart))]);
  }
  printTable(`1b. Where zelvane's start goes: first status on screen for variants (ms, ${PARTS_RUNS} runs each)`, rows);
  const median = (name) => summary(shown(name)).median;
  console.log(`   median / bare window's: ${Object.keys(programs).slice(0, -1).map((name) => `${name} ${(median(name) / median('bare window')).toFixed(2)}`).join('; ')}`);
}

// ---------------------------------------------------------------------------
// Helpers for the benchmarks that drive one application instance.

async function launchApp(desktop, scenario) {
  const run = await desktop.launchProgram({ program: APP, stampExec: STAMP_EXEC, scenario });
  await waitFor('the first status', async () => {
    const text = await run.session.execute("return document.getElementById('statusText').textContent");
    return !STARTING_TEXTS.includes(text) && text;
  }, 30_000, 20);
  return run;
}

function invoke(run, command) {
  return run.session.executeAsync('return await window.zelvaneBridge.invoke(arguments[0], {});', command);
}

async function connect(run) {
  const status = await invoke(run, 'start_connection');
  if (status.phase !== 'connected') throw new Error(`the worker did not connect: ${JSON.stringify(status)}`);
  const worker = JSON.parse(await readFile(path.join(run.agentDir, 'worker.json'), 'utf8'));
  return worker.pid;
}

/** Starts exit_watch on `pid`; resolves once it watches, with a promise of the exit time (ms). */
async function watchExit(pid) {
  const child = startHelper(EXIT_WATCH, [String(pid)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  const ended = new Promise((resolve, reject) => {
    child.once('exit', (code) => {
      const lines = text.trim().split('\n');
      if (code === 0 && lines.length === 2) resolve(Number(lines[1]) / 1e6);
      else reject(new Error(`exit_watch ended with ${code}: ${text}`));
    });
  });
  await waitFor('exit_watch', () => text.startsWith('watching') || child.exitCode !== null, 5_000, 1);
  return { exitedAt: ended, stop: () => child.exitCode === null && child.kill() };
}

// ---------------------------------------------------------------------------
// 2. Bridge round trip against the raw agent call. Calls go in blocks,
// alternating with blocks of raw agent calls, so both meet the same machine.

const BRIDGE_BLOCKS = 2;

// Makes every text and title write that would not change the value a no-op,
// standing in for a page that leaves an unchanged status alone (diagnosis
// only; it changes the page under test, never the product).
const SKIP_UNCHANGED_WRITES = `
  for (const [proto, name] of [[Node.prototype, 'textContent'], [HTMLElement.prototype, 'title']]) {
    const own = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, {
      configurable: true,
      get() { return own.get.call(this); },
      set(value) { if (own.get.call(this) !== String(value ?? '')) own.set.call(this, value); },
    });
  }`;

// Times `count` sequential invokes of `command` (after 3 unrecorded ones).
// The page clock counts whole milliseconds: per-call times are coarse, the
// block's mean is not.
const TIME_INVOKES = `
  const [command, count] = arguments;
  const call = () => window.zelvaneBridge.invoke(command, {}).catch(() => null);
  for (let i = 0; i < 3; i++) await call();
  const times = [];
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    const t0 = performance.now();
    await call();
    times.push(performance.now() - t0);
  }
  return { times, total: performance.now() - started };`;

function nodeSpawns(agentDir, count) {
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', FAKE_AGENT_DIR: agentDir };
  const times = [];
  for (let i = 0; i < count + 3; i++) {
    const t0 = performance.now();
    const done = spawnSync(FAKE_AGENT, ['status', '--json'], { env, encoding: 'utf8' });
    const took = performance.now() - t0;
    if (done.status !== 0) throw new Error(`fake agent status failed: ${done.stderr}`);
    if (i >= 3) times.push(took);
  }
  return times;
}

function nativeSpawns(agentDir, count) {
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', FAKE_AGENT_DIR: agentDir };
  const done = spawnSync(SPAWN_STATUS, [FAKE_AGENT, String(count + 3)], { env, encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`spawn_status failed: ${done.stderr}`);
  return done.stdout.trim().split('\n').slice(3).map((us) => Number(us) / 1000);
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

async function bridgeRoundTrip(desktop) {
  const run = await launchApp(desktop, {});
  const figures = { visible: [], visibleTotal: 0, bridgeOnly: [], bridgeOnlyTotal: 0, hidden: [], hiddenTotal: 0, skipping: [], skippingTotal: 0, native: [], node: [] };
  const invokeBlock = async (command, key) => {
    const block = await run.session.executeAsync(TIME_INVOKES, command, BRIDGE_CALLS);
    figures[key].push(...block.times);
    figures[`${key}Total`] += block.total;
  };
  try {
    await sleep(500);
    for (let i = 0; i < BRIDGE_BLOCKS; i++) {
      figures.native.push(...nativeSpawns(run.agentDir, BRIDGE_CALLS));
      await invokeBlock('get_connection_status', 'visible');
      figures.node.push(...nodeSpawns(run.agentDir, BRIDGE_CALLS));
      await invokeBlock('no_such_command', 'bridgeOnly');
    }
    // The same calls with the window unmapped: the page is hidden, so the
    // status each call publishes is applied but not rendered.
    const env = { ...process.env, DISPLAY: desktop.display };
    const windows = execFileSync('xdotool', ['search', '--pid', String(run.appPid)], { env, encoding: 'utf8' }).trim().split('\n');
    for (const id of windows) execFileSync('xdotool', ['windowunmap', id], { env });
    await waitFor('the page to be hidden', async () => (await run.session.execute('return document.visibilityState')) === 'hidden', 5_000);
    for (let i = 0; i < BRIDGE_BLOCKS; i++) {
      figures.native.push(...nativeSpawns(run.agentDir, BRIDGE_CALLS));
      await invokeBlock('get_connection_status', 'hidden');
    }
    // Shown again, with the page's text writes made to skip an unchanged
    // value: what the page would cost if it left an unchanged status alone.
    for (const id of windows) execFileSync('xdotool', ['windowmap', id], { env });
    await waitFor('the page to be shown', async () => (await run.session.execute('return document.visibilityState')) === 'visible', 5_000);
    await run.session.execute(SKIP_UNCHANGED_WRITES);
    for (let i = 0; i < BRIDGE_BLOCKS; i++) {
      figures.native.push(...nativeSpawns(run.agentDir, BRIDGE_CALLS));
      await invokeBlock('get_connection_status', 'skipping');
    }
  } finally {
    await desktop.end(run);
  }
  const calls = BRIDGE_CALLS * BRIDGE_BLOCKS;
  const row = (label, key) => [label, { ...summary(figures[key]), mean: figures[`${key}Total`] / calls }];
  printTable(`2. "get_connection_status" round trip (ms; per-call times from the page's whole-ms clock, means from ${calls}-call blocks)`, [
    row('zelvane: bridge invoke, timed in the page', 'visible'),
    ['raw agent call, application code (baseline)', { ...summary(figures.native), mean: mean(figures.native) }],
    ['raw agent call, Node spawnSync', { ...summary(figures.node), mean: mean(figures.node) }],
    row('zelvane: same, window unmapped (page hidden)', 'hidden'),
    row('zelvane: same, page skips unchanged text (emulated)', 'skipping'),
    row('zelvane: bridge alone (unknown command, no agent)', 'bridgeOnly'),
  ], 2);
  const overhead = (key, base) => (figures[`${key}Total`] / calls - mean(figures[base])).toFixed(2);
  console.log(`   overhead of the mean over the raw call (target < 2): ${overhead('visible', 'native')} ms over the application-code spawn, ` +
    `${overhead('visible', 'node')} ms over Node's; with the page hidden ${overhead('hidden', 'native')} ms; ` +
    `with unchanged text left alone ${overhead('skipping', 'native')} ms`);
}

// ---------------------------------------------------------------------------
// 3. Stop latency.

const TIME_STOP = `${PAGE_NOW}
  const t0 = now();
  const status = await window.zelvaneBridge.invoke('stop_connection', {});
  return { requestedAt: t0, answeredAt: now(), phase: status.phase };`;

async function stopLatency(desktop) {
  const run = await launchApp(desktop, { run: { connectAfterMs: 0 } });
  const latency = [];
  const toExit = [];
  const afterExit = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      const pid = await connect(run);
      await sleep(200 + Math.random() * 200);
      const watch = await watchExit(pid);
      const stop = await run.session.executeAsync(TIME_STOP);
      const exitedAt = await watch.exitedAt;
      if (stop.phase !== 'disconnected') throw new Error(`stop answered ${stop.phase}`);
      latency.push(stop.answeredAt - stop.requestedAt);
      toExit.push(exitedAt - stop.requestedAt);
      afterExit.push(stop.answeredAt - exitedAt);
    }
  } finally {
    await desktop.end(run);
  }
  printTable(`3. Stop latency: "stop_connection" request -> result, worker exits on SIGTERM (ms, ${RUNS} runs)`, [
    ['zelvane: request -> result (target < 150)', summary(latency)],
    ['  of which request -> worker ended', summary(toExit)],
    ['  of which worker ended -> result', summary(afterExit)],
  ], 1);
}

// ---------------------------------------------------------------------------
// 4. Crash detection.

const LISTEN_CRASH = `${PAGE_NOW}
  const done = arguments[arguments.length - 1];
  window.benchCrash = { at: null };
  window.benchCrash.seen = new Promise((resolve) => {
    window.zelvaneBridge.listen('connection-status', (status) => {
      if (status.phase === 'error' && window.benchCrash.at === null) {
        window.benchCrash.at = now();
        window.benchCrash.skew = Date.now() - window.benchCrash.at;
        window.benchCrash.error = status.error;
        resolve();
      }
    }).then((unlisten) => { window.benchCrash.unlisten = unlisten; done(true); });
  });`;

const CRASH_SEEN = `
  const crash = window.benchCrash;
  await Promise.race([crash.seen, new Promise((resolve) => setTimeout(resolve, 5000))]);
  crash.unlisten();
  return { at: crash.at, skew: crash.skew, error: crash.error };`;

async function crashDetection(desktop) {
  const run = await launchApp(desktop, { run: { connectAfterMs: 0, exitOnRequest: true } });
  const exitFile = path.join(run.agentDir, 'exit-now');
  const detection = [];
  const skews = [];
  const missed = [];
  try {
    for (let i = 0; i < CRASH_RUNS; i++) {
      await rm(exitFile, { force: true });
      const pid = await connect(run);
      const watch = await watchExit(pid);
      await run.session.command('POST', '/execute/async', { script: LISTEN_CRASH, args: [] });
      // The exit lands at any moment after the connect.
      await sleep(Math.random() * 400);
      await writeFile(exitFile, 'now');
      const exitedAt = await watch.exitedAt;
      const seen = await run.session.executeAsync(CRASH_SEEN);
      // A crash shown as anything but an error is the fault this counts.
      if (seen.at === null || !seen.error?.startsWith('Agent worker exited unexpectedly')) {
        missed.push(seen.error ?? 'no error event within 5 s');
        continue;
      }
      detection.push(seen.at - exitedAt);
      skews.push(Math.abs(seen.skew));
    }
  } finally {
    await rm(exitFile, { force: true });
    await desktop.end(run);
  }
  const figures = summary(detection);
  printTable(`4. Crash detection: worker process ended -> "connection-status" error event in the page (ms, ${CRASH_RUNS} runs)`, [
    ['zelvane (target p95 < 450)', { ...figures, p95: percentile(detection, 95) }],
  ], 1);
  console.log(`   exit times from a pidfd (exit_watch); page clock vs Date.now(): ${Math.max(...skews).toFixed(1)} ms at most; ` +
    `the exit monitor is woken by the worker's end`);
  console.log(`   crashes not shown as one: ${missed.length} of ${CRASH_RUNS}${missed.length ? ` (${missed.join('; ')})` : ''}`);
  if (missed.length > 0) throw new Error(`${missed.length} of ${CRASH_RUNS} crashes were not shown as crashes`);
}

// ---------------------------------------------------------------------------
// 5b. Idle CPU.

// CPU milliseconds one "agent status --json" of the reference agent takes
// (not paired: the state file is read and the answer printed), from `runs`
// runs under one shell whose collected children's time is read at its end.
async function realAgentStatusCpuMs(runs) {
  const config = await mkdtemp(path.join(os.tmpdir(), 'zelvane-bench-agent-'));
  try {
    const script = `for i in $(seq ${runs}); do "$0" status --json >/dev/null; done; cat /proc/$$/stat`;
    const { stdout } = await execFileAsync('sh', ['-c', script, REAL_AGENT], { env: { ...process.env, XDG_CONFIG_HOME: config } });
    const fields = stdout.slice(stdout.lastIndexOf(')') + 2).split(' ');
    const childTicks = Number(fields[13]) + Number(fields[14]);
    return (childTicks * 1000) / TICKS_PER_SECOND / runs;
  } finally {
    await rm(config, { recursive: true, force: true });
  }
}

async function idleCpu(desktop) {
  const app = await launchApp(desktop, { run: { connectAfterMs: 0 } });
  const bare = await desktop.launchProgram({ program: BARE, stampExec: STAMP_EXEC });
  try {
    const workerPid = await connect(app);
    await waitFor('the bare page', () => bare.session.execute("return document.readyState === 'complete'"), 30_000);
    await sleep(3_000);
    // Everything below each program but the agent's worker (not ours to count).
    const ours = async (pid) => {
      const tree = [];
      for (const p of await processTree(pid)) if ((await executable(p)) !== FAKE_AGENT) tree.push(p);
      return tree;
    };
    const appTree = await ours(app.appPid);
    const bareTree = await ours(bare.appPid);
    const sample = async () => ({
      ticks: [await cpuTicks(appTree), await cpuTicks(bareTree), await cpuTicks([workerPid])],
      threads: [await threadCpuNs(appTree), await threadCpuNs(bareTree), await threadCpuNs([workerPid])],
    });
    // The agent's "status" runs the application starts (the fake agent logs
    // each): none while the worker's status file speaks for its link.
    const statusRuns = async () => (await readFile(path.join(app.agentDir, 'invocations.jsonl'), 'utf8'))
      .split('\n').filter((line) => line && JSON.parse(line).args[0] === 'status').length;
    const runsBefore = await statusRuns();
    const before = await sample();
    // No driver command in the window: nothing but the programs themselves runs.
    await sleep(IDLE_WINDOW_MS);
    const after = await sample();
    const runsInWindow = (await statusRuns()) - runsBefore;
    const seconds = IDLE_WINDOW_MS / 1000;
    const rows = [];
    const names = ['zelvane + its WebKit processes (target < 0.2 %)', 'bare window + its WebKit processes', "the fake worker (the agent's, not counted above)"];
    const counts = [appTree.length, bareTree.length, 1];
    for (let i = 0; i < 3; i++) {
      const ticks = after.ticks[i] - before.ticks[i];
      let ns = 0;
      let changed = false;
      for (const [thread, time] of after.threads[i]) {
        if (before.threads[i].has(thread)) ns += time - before.threads[i].get(thread);
        else changed = true;
      }
      if ([...before.threads[i].keys()].some((thread) => !after.threads[i].has(thread))) changed = true;
      rows.push([names[i], String(counts[i]), ((100 * ticks) / TICKS_PER_SECOND / seconds).toFixed(3), String(ticks),
        ((100 * ns) / 1e9 / seconds).toFixed(3) + (changed ? ' (threads came or went)' : '')]);
    }
    printGrid(`5b. Idle CPU over ${seconds} s, worker connected, its link followed through its status file, no driver traffic (% of one core)`,
      ['', 'processes', '% by utime+stime', 'ticks (10 ms)', '% by thread schedstat'], rows);
    // The fake agent answers "status" cheaper than the reference agent does;
    // what the runs in the window would cost with the real one, from many runs of it.
    const perRun = await realAgentStatusCpuMs(50);
    const appShare = (100 * (after.ticks[0] - before.ticks[0])) / TICKS_PER_SECOND / seconds;
    const withReference = appShare + (100 * runsInWindow * perRun) / 1000 / seconds;
    console.log(`   "status --json" runs the application started in the window: ${runsInWindow}` +
      ` (an agent without a status file: one every 5 s, ${(perRun / 5000 * 100).toFixed(3)} % of one core with the reference agent)`);
    console.log(`   the reference agent's "status --json": ${perRun.toFixed(2)} ms of CPU a run,` +
      ` so zelvane with the reference agent: ${withReference.toFixed(3)} % of one core (target <= 0.2)`);
  } finally {
    await desktop.end(bare);
    await desktop.end(app);
  }
}

// ---------------------------------------------------------------------------
// 6. Main-loop gap during a 12-second start.

// Back-to-back "Get Current URL", which the driver answers from the UI
// process (WebKit's automation session runs on its GTK main loop). Returns
// each command's round trip.
async function probeMainLoop(run, durationMs, until = () => false) {
  const times = [];
  const deadline = performance.now() + durationMs;
  while (performance.now() < deadline && !(await until())) {
    const t0 = performance.now();
    await run.session.url();
    times.push(performance.now() - t0);
  }
  return times;
}

async function mainLoopGap(desktop) {
  const run = await launchApp(desktop, { run: {} });
  try {
    await sleep(500);
    const idle = await probeMainLoop(run, 4_000);
    const startedAt = performance.now();
    await run.session.execute(`window.benchStart = null;
      window.zelvaneBridge.invoke('start_connection', {}).then((s) => (window.benchStart = s), (e) => (window.benchStart = { error: String(e) }));
      return true;`);
    const starting = await probeMainLoop(run, 11_500);
    // The rest of the start, to its end, checked once a second.
    const rest = [];
    let outcome = null;
    while (!outcome && performance.now() - startedAt < 20_000) {
      rest.push(...(await probeMainLoop(run, 1_000)));
      outcome = JSON.parse(await run.session.execute('return JSON.stringify(window.benchStart)'));
    }
    const during = [...starting, ...rest];
    const took = (performance.now() - startedAt) / 1000;
    printTable(`6. GTK main loop: round trip of back-to-back UI-process commands (ms)`, [
      [`zelvane during a start that times out (${took.toFixed(1)} s, n=${during.length})`, { ...summary(during), p99: percentile(during, 99) }],
      [`zelvane idle, same probe (baseline, 4 s, n=${idle.length})`, { ...summary(idle), p99: percentile(idle, 99) }],
    ], 2);
    console.log(`   the start ended: ${outcome ? `${outcome.phase} | ${outcome.reason} | ${outcome.error}` : 'not within 20 s'}; largest gap over the idle median ${(summary(during).max - summary(idle).median).toFixed(1)} ms (target < 50)`);
  } finally {
    await desktop.end(run);
  }
}

// ---------------------------------------------------------------------------

const benchmarks = { cold: coldStart, parts: coldStartParts, bridge: bridgeRoundTrip, stop: stopLatency, crash: crashDetection, idle: idleCpu, gap: mainLoopGap };

// Under Xvfb, with no GPU, WebKit's default (DMA-BUF) renderer puts a page's
// first frame on screen about a second after the page painted it, in every
// program alike; the shared-memory renderer shows it at once (README.md).
const RENDERER_ENV = process.env.BENCH_DMABUF === '1' ? {} : { WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
const desktop = await BenchDesktop.start({ appBinary: APP, fakeAgent: FAKE_AGENT, extraEnv: RENDERER_ENV });
const began = performance.now();
try {
  console.log(`Zelvane benchmarks: ${chosen.join(', ')}; WebKitGTK under Xvfb ${desktop.display}` +
    `${RENDERER_ENV.WEBKIT_DISABLE_DMABUF_RENDERER ? ' (shared-memory renderer)' : ''}; ${RUNS} runs per measure, ${COLD_RUNS} per cold start (${PARTS_RUNS} per variant)`);
  for (const name of chosen) await benchmarks[name](desktop);
  console.log(`\nDone in ${format((performance.now() - began) / 1000, 0)} s.`);
} finally {
  await desktop.stop();
}
