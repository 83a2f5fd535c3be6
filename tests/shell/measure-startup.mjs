// Measures the application under a private Xvfb: the time from process start
// to the page showing its first status, and the idle CPU of the application
// with its web engine processes. Not a test: it prints figures.
//
//   ZELVANE_APP=build/zelvane FAKE_AGENT=build/tests/fake-agent node tests/shell/measure-startup.mjs

import { readFile, readdir } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';

import { Desktop, waitFor } from '../e2e/lib/desktop.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const IDLE_SAMPLE_MS = 10_000;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

async function stat(pid) {
  const text = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  // fields[0] is field 3 (state): utime 14, stime 15, starttime 22, ppid 4
  return { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]), start: Number(fields[19]) };
}

async function uptimeSeconds() {
  return Number((await readFile('/proc/uptime', 'utf8')).split(' ')[0]);
}

async function treeOf(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parents.set(Number(entry), (await stat(entry)).ppid);
    } catch {}
  }
  const tree = [root];
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (tree.includes(ppid) && !tree.includes(pid)) {
        tree.push(pid);
        grew = true;
      }
    }
  }
  return tree;
}

async function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) total += await stat(pid).then((s) => s.cpu, () => 0);
  return total;
}

const desktop = await Desktop.start({ appBinary: process.env.ZELVANE_APP, fakeAgent: process.env.FAKE_AGENT });
try {
  const startups = [];
  let idle;
  for (let i = 0; i < RUNS; i++) {
    const run = await desktop.launch({ scenario: {} });
    await waitFor('the first status', () =>
      run.session.execute(`return document.getElementById('statusText').textContent !== 'Loading saved state...'`),
      30_000, 10);
    const shownAt = await uptimeSeconds();
    const startedAt = (await stat(run.appPid)).start / TICKS_PER_SECOND;
    startups.push(Math.round((shownAt - startedAt) * 1000));

    if (i === RUNS - 1) {
      await sleep(3000);
      const pids = await treeOf(run.appPid);
      const before = await cpuTicks(pids);
      await sleep(IDLE_SAMPLE_MS);
      const used = (await cpuTicks(pids)) - before;
      idle = { processes: pids.length, percentOfOneCore: (100 * used) / TICKS_PER_SECOND / (IDLE_SAMPLE_MS / 1000) };
    }
    await run.session.closeWindow().catch(() => {});
  }
  startups.sort((a, b) => a - b);
  console.log(`start to first status (ms, ${RUNS} runs, sorted): ${startups.join(', ')}`);
  console.log(`median ${startups[Math.floor(startups.length / 2)]} ms`);
  console.log(`idle CPU over ${IDLE_SAMPLE_MS / 1000} s: ${idle.percentOfOneCore.toFixed(2)} % of one core (${idle.processes} processes)`);
} finally {
  await desktop.stop();
}
