// The three programs' command lines, as a shell user meets them: help and
// version answer with no display at all, and a wrong option ends with one
// line, the hint and status 2.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

const VERSION = process.env.ZELVANE_VERSION;
const PROGRAMS = [
  { name: 'zelvane', binary: process.env.ZELVANE_APP },
  { name: 'agent', binary: process.env.ZELVANE_AGENT },
  { name: 'zelvane-service', binary: process.env.ZELVANE_SERVICE },
];

// No display, no home: nothing here may need either.
function run(binary, args) {
  const result = spawnSync(binary, args, { env: { PATH: process.env.PATH, LANG: 'C.UTF-8' }, encoding: 'utf8', timeout: 10_000 });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

const CASES = [
  {
    args: ['--help'],
    check: ({ name }, { status, out, err }) => {
      assert.equal(status, 0, err);
      assert.match(out, new RegExp(`^Usage: ${name} `));
      for (const section of ['Options:', 'Exit status:', 'Files:']) assert.ok(out.includes(`\n${section}\n`), `no ${section}`);
      assert.match(out, /--version +print the version and exit/);
      assert.equal(err, '');
    },
  },
  {
    args: ['--version'],
    check: ({ name }, { status, out, err }) => {
      assert.equal(status, 0, err);
      assert.equal(out, `${name} ${VERSION}\n`);
      assert.equal(err, '');
    },
  },
  {
    args: ['--no-such-option'],
    check: ({ name }, { status, out, err }) => {
      assert.equal(status, 2);
      assert.equal(out, '');
      const lines = err.split('\n');
      assert.equal(lines.length, 3, err);
      assert.match(lines[0], new RegExp(`^${name}: Unknown option "?--no-such-option"?\\.$`));
      assert.equal(lines[1], `Try "${name} --help" for the ${name === 'agent' ? 'commands' : 'options'}.`);
    },
  },
];

for (const program of PROGRAMS) {
  for (const { args, check } of CASES) {
    test(`${program.name} ${args.join(' ')}`, () => check(program, run(program.binary, args)));
  }
}

// The window is useless without a pairing service and its code; the help (and
// so the man page) says where both come from.
const SERVICE_HINTS = [
  ['the service it needs', /pairing service/],
  ['the service\'s default address', /http:\/\/127\.0\.0\.1:8787\//],
  ['how to start it by hand', /"zelvane-service"/],
  ['how to start it from the package', /systemctl --user enable --now\s+zelvane-service/],
  ['where the pair code is shown', /in a browser: its page shows the 8-character pair code/],
  ['the related pages', /\nSee also:\n +zelvane-service\(1\), zelvane-agent\(1\)\n/],
];

test('zelvane --help says where the pairing service and its code come from', () => {
  const { status, out } = run(process.env.ZELVANE_APP, ['--help']);
  assert.equal(status, 0);
  for (const [what, pattern] of SERVICE_HINTS) assert.match(out, pattern, `no mention of ${what}`);
});
