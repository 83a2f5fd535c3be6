// The Debian package as a user gets it: unpacked into a scratch root, it has
// the installed layout, passes the Debian and desktop checkers, carries no
// path of the tree it was built in, and its application, started through the
// link in usr/bin, finds the agent beside itself and shows its first status.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { lstat, mkdtemp, readFile, readdir, readlink, rm, stat } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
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
