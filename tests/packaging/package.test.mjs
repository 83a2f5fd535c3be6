// The Debian package as a user gets it: unpacked into a scratch root, it has
// the installed layout, passes the Debian and desktop checkers, carries no
// path of the tree it was built in, and its application, started through the
// link in usr/bin, finds the agent beside itself and shows its first status.
// Its removal ends the workers of its agent; an upgrade leaves them running.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { lstat, mkdir, mkdtemp, readFile, readdir, readlink, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { after, before, test } from 'node:test';

import { Desktop } from '../e2e/lib/desktop.mjs';
import { PageUser } from '../e2e/lib/page_user.mjs';

const PACKAGE_DIR = process.env.ZELVANE_PACKAGE_DIR;
const VERSION = process.env.ZELVANE_VERSION;
const SOURCE_DIR = process.env.ZELVANE_SOURCE_DIR;
const APP_ID = 'com.quorlin.zelvane';

const packageName = existsSync(PACKAGE_DIR)
  ? readdirSync(PACKAGE_DIR).find((name) => name.startsWith(`zelvane_${VERSION}_`) && name.endsWith('.deb'))
  : undefined;
const skip = packageName ? false : `no package in ${PACKAGE_DIR}: run scripts/package.sh`;
const deb = packageName && path.join(PACKAGE_DIR, packageName);

let root;
let scratch;

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(path.join(os.tmpdir(), 'zelvane-package-'));
  root = path.join(scratch, 'root');
  execFileSync('dpkg-deb', ['-x', deb, root]);
});

after(async () => {
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// What `apt install` puts on the system, each with what it must be.
const LAYOUT = [
  ['usr/lib/zelvane/zelvane', 'program'],
  ['usr/lib/zelvane/agent', 'program'],
  ['usr/lib/zelvane/zelvane-service', 'program'],
  ['usr/bin/zelvane', 'link', '../lib/zelvane/zelvane'],
  ['usr/bin/zelvane-service', 'link', '../lib/zelvane/zelvane-service'],
  [`usr/share/applications/${APP_ID}.desktop`, 'file'],
  [`usr/share/metainfo/${APP_ID}.metainfo.xml`, 'file'],
  ...[16, 24, 32, 48, 64, 128, 256].map((size) => [`usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`, 'file']),
  ...['zelvane', 'zelvane-agent', 'zelvane-service'].map((page) => [`usr/share/man/man1/${page}.1.gz`, 'file']),
  ['usr/lib/systemd/user/zelvane-service.service', 'file'],
  ['usr/share/doc/zelvane/copyright', 'file'],
  ['usr/share/doc/zelvane/changelog.gz', 'file'],
];

test('the package has the installed layout', { skip }, async () => {
  for (const [relative, kind, target] of LAYOUT) {
    const file = path.join(root, relative);
    const info = await lstat(file).catch(() => null);
    assert.ok(info, `${relative} is missing`);
    if (kind === 'link') {
      assert.ok(info.isSymbolicLink(), `${relative} is not a link`);
      assert.equal(await readlink(file), target);
    } else {
      assert.ok(info.isFile(), `${relative} is not a file`);
      if (kind === 'program') assert.ok(info.mode & 0o111, `${relative} is not executable`);
    }
  }
  // Only the programs people start are on PATH.
  assert.deepEqual((await readdir(path.join(root, 'usr/bin'))).sort(), ['zelvane', 'zelvane-service']);
});

test('the man page says where pair codes come from, and names the other pages', { skip }, () => {
  const page = execFileSync('zcat', [path.join(root, 'usr/share/man/man1/zelvane.1.gz')], { encoding: 'utf8' });
  assert.match(page, /^\.SH "PAIRING SERVICE"$/m);
  assert.match(page, /^\.SH "SEE ALSO"\n(\.IP\n)?zelvane\\-service\(1\), zelvane\\-agent\(1\)$/m);
});

test('the unit starts the installed service and is not enabled', { skip }, async () => {
  const unit = await readFile(path.join(root, 'usr/lib/systemd/user/zelvane-service.service'), 'utf8');
  assert.match(unit, /^ExecStart=\/usr\/bin\/zelvane-service$/m);
  // Enabling would put a link under etc/; the package ships none.
  assert.equal(existsSync(path.join(root, 'etc')), false);
});

test('the dependencies come from the programs, not from a list', { skip }, () => {
  const depends = execFileSync('dpkg-deb', ['--field', deb, 'Depends'], { encoding: 'utf8' });
  for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsoup-3.0-0', 'libc6']) {
    assert.match(depends, new RegExp(`(^|, )${library.replace(/[.+]/g, '\\$&')} \\(>= `), `Depends: ${depends}`);
  }
});

// Each checker with the file it checks; each must accept its file outright.
const CHECKERS = [
  ['lintian', () => ['lintian', '--fail-on', 'error,warning', deb]],
  ['desktop-file-validate', () => ['desktop-file-validate', path.join(root, `usr/share/applications/${APP_ID}.desktop`)]],
  ['appstreamcli', () => ['appstreamcli', 'validate', '--no-net', path.join(root, `usr/share/metainfo/${APP_ID}.metainfo.xml`)]],
];

for (const [name, command] of CHECKERS) {
  test(`${name} accepts the package`, { skip }, () => {
    const [program, ...args] = command();
    const result = spawnSync(program, args, { encoding: 'utf8' });
    assert.equal(result.status, 0, `${result.stdout}${result.stderr}`);
    const complaints = `${result.stdout}${result.stderr}`.split('\n').filter((line) => /^[EW]: |warning|error/i.test(line));
    assert.deepEqual(complaints, []);
  });
}

test('the programs carry no path of the tree they were built in', { skip }, async () => {
  for (const program of ['zelvane', 'agent', 'zelvane-service']) {
    const bytes = await readFile(path.join(root, 'usr/lib/zelvane', program));
    assert.equal(bytes.indexOf(SOURCE_DIR), -1, `${program} names ${SOURCE_DIR}`);
  }
});

test('the unpacked application, started through its link, shows the first status from the unpacked agent', { skip }, async () => {
  const app = path.join(root, 'usr/bin/zelvane');
  // No AGENT_BINARY_PATH: the agent must be found beside the real program.
  const desktop = await Desktop.start({ appBinary: app, fakeAgent: null });
  try {
    const run = await desktop.launch({ agentBinary: null });
    const user = new PageUser(run.session, desktop.display);
    await user.waitForFirstStatus();
    // The real agent's answer for a computer that was never paired.
    assert.equal(await user.statusText(), 'No paired device found.');

    // The web view keeps its cache and data where the XDG rules say, and
    // nothing of it beside the preferences.
    assert.ok((await stat(path.join(run.home, '.cache', APP_ID))).isDirectory());
    assert.ok((await stat(path.join(run.home, '.local', 'share', APP_ID))).isDirectory());
    assert.ok(!(await readdir(path.join(run.config, APP_ID))).includes('webview'));
  } finally {
    await desktop.stop();
  }
});

// The package's own postrm, as dpkg runs it, against workers of the agent at
// its installed path. They run in a PID and mount namespace of their own
// (unshare), where /usr/lib is an overlay with the agent added: the script
// sees only the processes started there and the path exists only there, so
// the test can neither end a worker of this machine nor change a file of it,
// and when the namespace's first process ends the kernel ends the rest. The
// script reads nothing but dpkg's arguments, so what it ends as root is what
// it would end on a real removal.
class PrivateSystem {
  static async start(work, agent) {
    await Promise.all(['upper', 'work'].map((folder) => mkdir(path.join(work, folder))));
    const asUser = process.getuid() === 0 ? [] : ['--user', '--map-root-user'];
    // `cat` keeps the namespace until the test closes its input, or ends.
    const setup = `set -e
mount -t overlay overlay -o lowerdir=/usr/lib,upperdir="$1/upper",workdir="$1/work" /usr/lib
mkdir -p /usr/lib/zelvane
cp "$2" /usr/lib/zelvane/agent
echo ready
exec cat`;
    const holder = spawn('unshare', [...asUser, '--pid', '--fork', '--mount-proc', '--mount', '--kill-child',
      'sh', '-c', setup, 'sh', work, agent], { stdio: ['pipe', 'pipe', 'inherit'] });
    const [ready] = await Promise.race([once(holder.stdout, 'data'), once(holder, 'exit')]);
    assert.equal(String(ready).trim(), 'ready', 'the private system did not start (unshare needs root or user namespaces)');
    const children = await readFile(`/proc/${holder.pid}/task/${holder.pid}/children`, 'utf8');
    return new PrivateSystem(holder, Number(children.trim()), asUser.length > 0);
  }

  constructor(holder, firstPid, asUser) {
    this.holder = holder;
    this.enter = ['-t', String(firstPid), '-m', '-p', ...(asUser ? ['-U', '--preserve-credentials'] : [])];
  }

  start(argv, env) {
    return spawn('nsenter', [...this.enter, ...argv], { env: { PATH: process.env.PATH, ...env }, stdio: 'ignore' });
  }

  run(argv, env = {}) {
    const result = spawnSync('nsenter', [...this.enter, ...argv], { env: { PATH: process.env.PATH, ...env }, encoding: 'utf8', timeout: 60_000 });
    assert.equal(result.status, 0, `${argv.join(' ')}: ${result.stderr}`);
    return result.stdout;
  }

  async stop() {
    this.holder.stdin.end();
    if (this.holder.exitCode === null) await once(this.holder, 'exit');
  }
}

// A worker of `agent` with a pairing of its own to a service that is not
// there: it keeps running, retrying, until it is ended.
async function pairedConfig(folder) {
  const config = path.join(folder, 'config');
  await mkdir(path.join(config, 'zelvane-agent'), { recursive: true, mode: 0o700 });
  await mkdir(path.join(folder, 'share'));
  const state = {
    format: 2, apiBase: 'http://127.0.0.1:9', deviceId: 'dev_removal', deviceKey: '1'.repeat(64),
    serviceKey: '2'.repeat(64), rootDir: path.join(folder, 'share'),
  };
  await writeFile(path.join(config, 'zelvane-agent', 'state.json'), JSON.stringify(state), { mode: 0o600 });
  return { XDG_CONFIG_HOME: config };
}

test('removing the package ends every worker of its agent, and an upgrade leaves them running', { skip }, async () => {
  const work = path.join(scratch, 'removal');
  await mkdir(work);
  const control = path.join(work, 'control');
  execFileSync('dpkg-deb', ['-e', deb, control]);
  const postrm = path.join(control, 'postrm');
  const installed = '/usr/lib/zelvane/agent';
  // The same program elsewhere is not the package's: it must be left alone.
  const elsewhere = path.join(work, 'elsewhere', 'agent');
  await mkdir(path.dirname(elsewhere));
  execFileSync('cp', [path.join(root, 'usr/lib/zelvane/agent'), elsewhere]);

  const system = await PrivateSystem.start(work, path.join(root, 'usr/lib/zelvane/agent'));
  try {
    const kept = await pairedConfig(path.join(work, 'kept'));
    const other = await pairedConfig(path.join(work, 'other'));
    const keptWorker = system.start([installed, 'run'], kept);
    const otherWorker = system.start([elsewhere, 'run'], other);
    const workerPid = (env) => JSON.parse(system.run([elsewhere, 'status', '--json'], env)).workerPid;
    const running = async (env) => {
      for (let tries = 0; tries < 200 && workerPid(env) === undefined; tries++) await new Promise((r) => setTimeout(r, 50));
      return workerPid(env);
    };
    const keptPid = await running(kept);
    const otherPid = await running(other);
    assert.ok(keptPid > 0 && otherPid > 0, 'the workers did not start');

    // An upgrade: dpkg puts the new file in place by renaming, then runs the
    // old postrm with "upgrade"; the kept worker goes on from the replaced file.
    system.run(['sh', '-c', `cp "$1" "$1.dpkg-new" && mv "$1.dpkg-new" "$1"`, 'sh', installed]);
    system.run([postrm, 'upgrade', VERSION]);
    assert.equal(workerPid(kept), keptPid, 'the upgrade ended the kept worker');
    assert.equal(system.run(['readlink', `/proc/${keptPid}/exe`]).trim(), `${installed} (deleted)`);

    // A removal: dpkg removes the files, then runs postrm with "remove".
    system.run(['rm', installed]);
    system.run([postrm, 'remove']);
    assert.equal(workerPid(kept), undefined, 'the removal left the worker running');
    const [code, signal] = keptWorker.exitCode !== null ? [keptWorker.exitCode, keptWorker.signalCode] : await once(keptWorker, 'exit');
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, 'the worker was not ended gently');
    assert.equal(workerPid(other), otherPid, 'a copy of the agent elsewhere was ended too');
    assert.equal(otherWorker.exitCode, null);
    system.run([postrm, 'purge']);
    assert.equal(workerPid(other), otherPid);
  } finally {
    await system.stop();
  }
});
