// What the benchmarks read from /proc: process trees, peak resident memory and
// CPU time. Nothing here talks to the measured programs.

import { readFile, readdir, readlink } from 'node:fs/promises';

export const TICKS_PER_SECOND = 100; // USER_HZ on Linux

/**
 * {ppid, state, cpuTicks, comm} of `pid`, or null once it is gone. cpuTicks is
 * utime + stime, plus cutime + cstime: the time of its children that ended and
 * were collected (a program's one-shot helpers count as its own).
 */
export async function stat(pid) {
  try {
    const text = await readFile(`/proc/${pid}/stat`, 'utf8');
    const comm = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    // fields[0] is field 3 (state); ppid is field 4, utime 14, stime 15,
    // cutime 16, cstime 17.
    const ticks = [11, 12, 13, 14].reduce((sum, i) => sum + Number(fields[i]), 0);
    return { state: fields[0], ppid: Number(fields[1]), cpuTicks: ticks, comm };
  } catch {
    return null;
  }
}

/** `root` and every live process below it. */
export async function processTree(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const info = await stat(entry);
    if (info && info.state !== 'Z') parents.set(Number(entry), info.ppid);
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

export function executable(pid) {
  return readlink(`/proc/${pid}/exe`).catch(() => '');
}

/** A field of /proc/PID/status in kB (e.g. VmHWM), or 0. */
export async function statusKb(pid, field) {
  try {
    const text = await readFile(`/proc/${pid}/status`, 'utf8');
    const match = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

/**
 * The program `root` and its WebKit helpers: {ui, web, network} process ids
 * (the web process is the engine's own, not the sandbox launcher around it).
 */
export async function webkitProcesses(root) {
  const found = { ui: root, web: 0, network: 0 };
  // By name: a sandboxed web process's /proc/PID/exe may not be readable.
  for (const pid of await processTree(root)) {
    const comm = (await stat(pid))?.comm ?? '';
    if (comm.startsWith('WebKitWebProces')) found.web = pid;
    if (comm.startsWith('WebKitNetworkPr')) found.network = pid;
  }
  return found;
}

/** CPU ticks used so far by the processes `pids` (ended ones count as 0). */
export async function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) total += (await stat(pid))?.cpuTicks ?? 0;
  return total;
}

/**
 * CPU time in nanoseconds of every thread of the processes `pids`, per thread
 * ("pid/tid" -> ns), from /proc/PID/task/TID/schedstat. Finer than cpuTicks,
 * but a thread that ends takes its time with it.
 */
export async function threadCpuNs(pids) {
  const times = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = await readdir(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const text = await readFile(`/proc/${pid}/task/${tid}/schedstat`, 'utf8');
        times.set(`${pid}/${tid}`, Number(text.split(' ')[0]));
      } catch {
        // ended meanwhile
      }
    }
  }
  return times;
}
