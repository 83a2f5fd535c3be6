import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SERVICE_ADDRESS_KEY, TRANSITION_TIMEOUT_MS } from '../src/controller.js';
import { createFakeBridge } from './fake-bridge.js';
import {
  $,
  API_BASE_URL,
  card,
  click,
  footer,
  isShown,
  memoryStorage,
  openPage,
  setField,
  settle,
  status,
  type,
} from './page.js';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  vi.useRealTimers();
});

const unpaired = status({ phase: 'unpaired', configured: false, rootDir: '' });
const BRIDGE_MISSING = {
  badge: 'Issue',
  badgeClass: 'status-error',
  text: 'Desktop API unavailable.',
  detail: 'Open this page from the Zelvane desktop application.',
};

function pressEnter(id) {
  $(id).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  return settle();
}

/** Fills the setup flow up to the review step, the way a user would. */
async function walkToReview(bridge, folder = '/home/user/Shared') {
  type('pairCode', 'ab cd-ef gh');
  await click('nextBtn');
  await click('chooseFolder');
  bridge.pendingDialog().resolve(folder);
  await settle();
  await click('nextBtn');
}

describe('start-up', () => {
  test.each([
    ['absent', null],
    ['without invoke', { listen: async () => () => {} }],
    ['with a non-function invoke', { invoke: 'nope' }],
  ])('a bridge %s shows the bridge error and leaves the page as loaded', async (_, bridge) => {
    await openPage({ bridge });
    expect(card()).toEqual(BRIDGE_MISSING);
    expect(isShown('setupFlow')).toBe(false);
    expect(footer()).toEqual(['keepAliveOnExit (disabled)']);
  });

  test('subscribes before asking for the status, then shows what it gets', async () => {
    const { bridge, started } = await openPage();
    expect(card()).toMatchObject({ badge: 'Checking', text: 'Loading saved state...', detail: '' });
    expect(bridge.sent()).toEqual(['bootstrap_status']);
    // The subscription is already in place while bootstrap is pending.
    bridge.emit('connection-status', status({ phase: 'starting' }));
    expect(card().text).toBe('Starting connection...');

    bridge.pending('bootstrap_status').resolve(status({ phase: 'connected' }));
    await started;
    expect(card()).toMatchObject({ badge: 'Connected', text: 'Connected and healthy.' });
  });

  test.each([
    ['the subscription', (bridge) => (bridge.listenRejection = 'event bridge closed'), 'event bridge closed'],
    ['"bootstrap_status"', null, 'Agent binary not found. Set AGENT_BINARY_PATH or package agent alongside desktop app.'],
  ])('a failure of %s shows the setup flow at step 0 and the failure text', async (_, breakIt, reason) => {
    const bridge = createFakeBridge();
    breakIt?.(bridge);
    const { started } = await openPage({ bridge });
    if (!breakIt) bridge.pending('bootstrap_status').reject(reason);
    await started;

    expect(card()).toEqual({ badge: 'Issue', badgeClass: 'status-error', text: 'Startup check failed.', detail: reason });
    expect(isShown('setupFlow')).toBe(true);
    expect(isShown('step0')).toBe(true);
    expect(footer()).toEqual(['keepAliveOnExit (disabled)']);
  });
});

describe('setup flow', () => {
  test('typing a code in any form leaves "ABCD-EFGH" and at most 9 characters', async () => {
    await openPage({ initial: unpaired });
    expect(isShown('setupFlow')).toBe(true);
    const input = $('pairCode');
    for (const char of 'ab cd-ef gh12z') {
      input.value += char;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      expect(input.value.length).toBeLessThanOrEqual(9);
    }
    expect(input.value).toBe('ABCD-EFGH');
    expect($('nextBtn').disabled).toBe(false);
  });

  test('seven characters keep Next disabled', async () => {
    await openPage({ initial: unpaired });
    type('pairCode', 'abc-defg');
    expect($('pairCode').value).toBe('ABCD-EFG');
    expect($('nextBtn').disabled).toBe(true);
    await click('nextBtn');
    expect(isShown('step0')).toBe(true);
  });

  test('walks the steps, marking the dots, and sends the exact "connect" input', async () => {
    const { bridge } = await openPage({ initial: unpaired });
    const dots = () => [0, 1, 2].map((n) => $(`stepDot${n}`).className);
    expect($('backBtn').disabled).toBe(true);

    type('pairCode', 'ab cd ef gh');
    await click('nextBtn');
    expect(isShown('step1')).toBe(true);
    expect(dots()).toEqual(['step-dot complete', 'step-dot active', 'step-dot']);
    expect($('nextBtn').disabled).toBe(true);

    await click('chooseFolder');
    expect(bridge.pendingDialog().options).toEqual({ directory: true, multiple: false, title: 'Choose folder to share' });
    bridge.pendingDialog().resolve(null);
    await settle();
    expect($('rootDir').value).toBe('');
    await click('chooseFolder');
    bridge.pendingDialog().resolve('  /home/user/Shared ');
    await settle();
    expect($('nextBtn').disabled).toBe(false);

    await click('nextBtn');
    expect(dots()).toEqual(['step-dot complete', 'step-dot complete', 'step-dot active']);
    expect(isShown('nextBtn')).toBe(false);
    expect(isShown('connectBtn')).toBe(true);
    expect($('reviewCode').textContent).toBe('ABCD-EFGH');
    setField('apiBaseUrl', `  ${API_BASE_URL}/ `);

    await click('connectBtn');
    expect(bridge.pending('connect').args).toEqual({
      input: { apiBaseUrl: `${API_BASE_URL}/`, pairCode: 'ABCDEFGH', rootDir: '/home/user/Shared' },
    });
    expect(card()).toMatchObject({ text: 'Connecting...', detail: 'Pairing device and starting worker.' });
    expect(['backBtn', 'connectBtn'].map((id) => $(id).disabled)).toEqual([true, true]);

    bridge.pending('connect').resolve(status({ phase: 'starting' }));
    await settle();
    expect(isShown('setupFlow')).toBe(false);
    expect(card().text).toBe('Starting connection...');
    expect(footer()).toEqual([
      'disconnectBtn (disabled)',
      'changeFolderBtn (disabled)',
      'repairBtn (disabled)',
      'keepAliveOnExit (disabled)',
    ]);
  });

  test('a typed folder counts like a picked one, and Enter moves on like the step\'s button', async () => {
    const { bridge } = await openPage({ initial: unpaired });
    type('pairCode', 'abcd2345');
    await pressEnter('pairCode');
    expect(isShown('step1')).toBe(true);
    await pressEnter('rootDir');
    expect(isShown('step1')).toBe(true);

    setField('rootDir', ' /home/user/Typed ');
    expect($('nextBtn').disabled).toBe(false);
    await pressEnter('rootDir');
    expect($('reviewFolder').textContent).toBe('/home/user/Typed');
    await pressEnter('apiBaseUrl');
    expect(bridge.pending('connect').args.input).toEqual({
      apiBaseUrl: API_BASE_URL,
      pairCode: 'ABCD2345',
      rootDir: '/home/user/Typed',
    });
    expect(bridge.dialogs).toEqual([]);
  });

  test('Back returns to the previous step', async () => {
    const { bridge } = await openPage({ initial: unpaired });
    await walkToReview(bridge);
    await click('backBtn');
    expect(isShown('step1')).toBe(true);
    await click('backBtn');
    expect(isShown('step0')).toBe(true);
    expect($('backBtn').disabled).toBe(true);
  });

  test('the review shows a long folder shortened, with the whole path as tooltip', async () => {
    const { bridge } = await openPage({ initial: unpaired });
    const folder = `/home/user/${'x'.repeat(34)}/end`; // 50 characters
    await walkToReview(bridge, folder);
    expect($('reviewFolder').textContent).toBe(`...${folder.slice(-39)}`);
    expect($('reviewFolder').title).toBe(folder);
  });

  test('a cleared API base URL disables Connect, and a click that gets through sends nothing', async () => {
    const { bridge } = await openPage({ initial: unpaired });
    await walkToReview(bridge);
    expect($('connectBtn').disabled).toBe(false);
    setField('apiBaseUrl', '   ');
    expect($('connectBtn').disabled).toBe(true);

    $('connectBtn').disabled = false;
    await click('connectBtn');
    expect(bridge.sent()).toEqual(['bootstrap_status']);
    expect($('connectBtn').disabled).toBe(true);
  });

  test('a failed Connect stays on the review step with the fields as entered', async () => {
    const { bridge } = await openPage({ initial: unpaired });
    await walkToReview(bridge);
    await click('connectBtn');
    bridge.pending('connect').reject('Pairing failed: code expired');
    await settle();

    expect(card()).toEqual({ badge: 'Issue', badgeClass: 'status-error', text: 'Connect failed.', detail: 'Pairing failed: code expired' });
    expect(isShown('step2')).toBe(true);
    expect([$('pairCode').value, $('rootDir').value, $('apiBaseUrl').value]).toEqual(['ABCD-EFGH', '/home/user/Shared', API_BASE_URL]);
    expect(['backBtn', 'connectBtn'].map((id) => $(id).disabled)).toEqual([false, false]);
  });
});

describe('status card and footer', () => {
  const all = ['changeFolderBtn', 'repairBtn', 'keepAliveOnExit'];
  const locked = ['changeFolderBtn (disabled)', 'repairBtn (disabled)', 'keepAliveOnExit (disabled)'];

  test.each([
    [{ phase: 'connected' }, 'status-ready', 'Connected', 'Connected and healthy.', '', ['disconnectBtn', ...all]],
    [{ phase: 'starting' }, 'status-checking', 'Checking', 'Starting connection...', 'Waiting for agent health signal.', ['disconnectBtn (disabled)', ...locked]],
    [{ phase: 'stopping' }, 'status-checking', 'Checking', 'Stopping connection...', 'Terminating local worker process.', locked],
    [{ phase: 'unpaired' }, 'status-warning', 'Needs setup', 'No paired device found.', 'Complete setup to connect.', all],
    [{ phase: 'error' }, 'status-error', 'Issue', 'Connection error.', 'Open Re-pair Device or retry Connect.', ['connectNowBtn', ...all]],
    [{ phase: 'error', reason: 'worker_exited', error: 'exit code 3' }, 'status-error', 'Issue', 'Connection error.', 'worker_exited | exit code 3', ['connectNowBtn', ...all]],
    // A worker that still runs: Connect would only wait on it.
    [{ phase: 'error', desired: 'connected', error: 'link down' }, 'status-error', 'Issue', 'Connection error.', 'link down', ['disconnectBtn', ...all]],
    [{ phase: 'error', desired: 'connected', reason: 'process_exited', error: 'exit code: 3' }, 'status-error', 'Issue', 'Connection error.', 'process_exited | exit code: 3', ['connectNowBtn', 'disconnectBtn', ...all]],
    [{ phase: 'disconnected', reason: 'user_disconnect' }, 'status-warning', 'Needs setup', 'Disconnected.', 'user_disconnect', ['connectNowBtn', ...all]],
    [{ phase: undefined }, 'status-warning', 'Needs setup', 'Disconnected.', 'Click Connect to start sharing.', ['connectNowBtn', ...all]],
    [{ phase: 'Connected' }, 'status-warning', 'Needs setup', 'Disconnected.', 'Click Connect to start sharing.', all],
  ])('a configured status %j', async (fields, badgeClass, badge, text, detail, shown) => {
    await openPage({ initial: status(fields) });
    expect(card()).toEqual({ badge, badgeClass, text, detail });
    expect(isShown('setupFlow')).toBe(false);
    expect(footer()).toEqual(shown);
  });

  test('an unconfigured status shows the setup flow and no footer buttons', async () => {
    await openPage({ initial: status({ phase: 'disconnected', configured: false }) });
    expect(isShown('setupFlow')).toBe(true);
    expect(footer()).toEqual(['keepAliveOnExit (disabled)']);
  });

  test.each([
    [false, true, 'keepAliveNote'],
    [true, false, null],
  ])('configured %s: the note on why the switch is unavailable is shown: %s', async (configured, shown, describedBy) => {
    await openPage({ initial: status({ phase: 'connected', configured, keepAliveOnExit: true }) });
    expect(isShown('keepAliveNote')).toBe(shown);
    expect($('keepAliveOnExit').getAttribute('aria-describedby')).toBe(describedBy);
    expect($('keepAliveOnExit').disabled).toBe(!configured);
  });

  test('the folder and keep-alive switch follow the applied status', async () => {
    const { bridge } = await openPage({ initial: status({ rootDir: ' /srv/share ', keepAliveOnExit: true }) });
    expect(isShown('sharedFolderLine')).toBe(true);
    expect($('sharedFolderPath').textContent).toBe('/srv/share');
    expect($('sharedFolderPath').title).toBe('/srv/share');
    expect($('rootDir').value).toBe(' /srv/share ');
    expect($('keepAliveOnExit').checked).toBe(true);

    bridge.emit('connection-status', status({ rootDir: '', keepAliveOnExit: false }));
    expect(isShown('sharedFolderLine')).toBe(false);
    expect($('rootDir').value).toBe(' /srv/share ');
    expect($('keepAliveOnExit').checked).toBe(false);
  });
});

describe('transition timer', () => {
  const emit = (bridge, phase) => bridge.emit('connection-status', status({ phase }));

  test('a repeated transitional status restarts the 15 seconds', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'starting' }) });
    vi.advanceTimersByTime(10_000);
    emit(bridge, 'starting');
    vi.advanceTimersByTime(TRANSITION_TIMEOUT_MS - 1);
    expect(card().text).toBe('Starting connection...');
    vi.advanceTimersByTime(1);
    expect(card()).toMatchObject({
      badge: 'Issue',
      text: 'Connection transition timed out.',
      detail: 'Try Disconnect, then Connect again. If it repeats, open Re-pair Device.',
    });
  });

  test('a final status clears it', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'stopping' }) });
    vi.advanceTimersByTime(14_000);
    emit(bridge, 'disconnected');
    vi.advanceTimersByTime(60_000);
    expect(card().text).toBe('Disconnected.');
  });

  test('expiry unlocks the footer until the next status, so Disconnect can be pressed', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'starting' }) });
    vi.advanceTimersByTime(TRANSITION_TIMEOUT_MS);
    expect(footer()).toEqual(['disconnectBtn', 'changeFolderBtn', 'repairBtn', 'keepAliveOnExit']);

    emit(bridge, 'starting');
    expect(footer()).toEqual(['disconnectBtn (disabled)', 'changeFolderBtn (disabled)', 'repairBtn (disabled)', 'keepAliveOnExit (disabled)']);
    vi.advanceTimersByTime(TRANSITION_TIMEOUT_MS);

    await click('disconnectBtn');
    expect(bridge.sent()).toEqual(['bootstrap_status', 'stop_connection']);
    expect(footer()).toEqual(['disconnectBtn (disabled)', 'changeFolderBtn (disabled)', 'repairBtn (disabled)', 'keepAliveOnExit (disabled)']);
  });
});

describe('re-pair and cancel', () => {
  test('re-pair keeps the flow open through events; Cancel returns to the status view', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'connected', rootDir: '/srv/share' }) });
    await click('repairBtn');
    expect(isShown('setupFlow')).toBe(true);
    expect(isShown('step0')).toBe(true);
    expect(isShown('cancelSetupBtn')).toBe(true);
    expect($('rootDir').value).toBe('/srv/share');
    expect(card()).toMatchObject({ badge: 'Needs setup', text: 'Re-pair this computer.', detail: 'Enter a new pair code or choose a different folder.' });
    expect(footer()).toEqual(['keepAliveOnExit']);

    bridge.emit('connection-status', status({ phase: 'connected' }));
    expect(isShown('setupFlow')).toBe(true);
    expect(card().text).toBe('Connected and healthy.');

    await click('cancelSetupBtn');
    expect(isShown('setupFlow')).toBe(false);
    expect(bridge.pending('get_connection_status').args).toEqual({});
    bridge.pending('get_connection_status').resolve(status({ phase: 'disconnected' }));
    await settle();
    expect(isShown('cancelSetupBtn')).toBe(false);
    expect(footer()).toEqual(['connectNowBtn', 'changeFolderBtn', 'repairBtn', 'keepAliveOnExit']);
  });

  test('a failed status check after Cancel is shown', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'connected' }) });
    await click('repairBtn');
    await click('cancelSetupBtn');
    bridge.pending('get_connection_status').reject('failed to check agent status: broken pipe');
    await settle();
    expect(card()).toEqual({ badge: 'Issue', badgeClass: 'status-error', text: 'Status check failed.', detail: 'failed to check agent status: broken pipe' });
    expect(isShown('setupFlow')).toBe(false);
    expect(footer()).toEqual(['disconnectBtn', 'changeFolderBtn', 'repairBtn', 'keepAliveOnExit']);
  });

  test('re-pair after a pairing starts from an empty code, keeping the folder and the address', async () => {
    const { bridge } = await openPage({ initial: unpaired });
    await walkToReview(bridge);
    setField('apiBaseUrl', 'http://127.0.0.1:9876');
    await click('connectBtn');
    bridge.pending('connect').resolve(status({ phase: 'connected', rootDir: '/home/user/Shared' }));
    await settle();

    await click('repairBtn');
    expect([$('pairCode').value, $('rootDir').value, $('apiBaseUrl').value]).toEqual([
      '',
      '/home/user/Shared',
      'http://127.0.0.1:9876',
    ]);
    expect($('nextBtn').disabled).toBe(true);
    expect(document.activeElement).toBe($('pairCode'));
  });

  test('an unconfigured status during re-pair ends re-pair mode', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'connected' }) });
    await click('repairBtn');
    bridge.emit('connection-status', unpaired);
    expect(isShown('cancelSetupBtn')).toBe(false);
    expect(isShown('setupFlow')).toBe(true);
  });
});

describe.each([
  {
    button: 'connectNowBtn',
    phase: 'disconnected',
    command: 'start_connection',
    args: {},
    progress: ['Connecting...', 'Starting managed worker process.'],
    failed: 'Connect failed.',
  },
  {
    button: 'disconnectBtn',
    phase: 'connected',
    command: 'stop_connection',
    args: {},
    progress: ['Disconnecting...', 'Stopping managed worker process.'],
    failed: 'Disconnect failed.',
  },
  {
    button: 'changeFolderBtn',
    phase: 'connected',
    dialog: '/mnt/new share',
    command: 'update_root_dir',
    args: { input: { rootDir: '/mnt/new share' } },
    progress: ['Updating shared folder...', 'Saving folder configuration.'],
    failed: 'Folder update failed.',
  },
])('$button', ({ button, phase, dialog, command, args, progress, failed }) => {
  async function press() {
    const opened = await openPage({ initial: status({ phase }) });
    const before = footer();
    await click(button);
    if (dialog) {
      expect(opened.bridge.pendingDialog().options).toEqual({ directory: true, multiple: false, title: 'Choose new shared folder' });
      opened.bridge.pendingDialog().resolve(dialog);
      await settle();
    }
    expect(card()).toMatchObject({ badge: 'Checking', text: progress[0], detail: progress[1] });
    expect(footer().every((entry) => entry.endsWith('(disabled)'))).toBe(true);
    return { ...opened, before };
  }

  test(`sends "${command}" and applies its result`, async () => {
    const { bridge } = await press();
    expect(bridge.pending(command).args).toEqual(args);
    bridge.pending(command).resolve(status({ phase: 'error', error: 'worker ended' }));
    await settle();
    expect(card()).toMatchObject({ text: 'Connection error.', detail: 'worker ended' });
    expect(footer()).toEqual(['connectNowBtn', 'changeFolderBtn', 'repairBtn', 'keepAliveOnExit']);
  });

  test('a rejection is shown, applies no status and clears busy', async () => {
    const { bridge, before } = await press();
    bridge.pending(command).reject('agent supervisor lock poisoned');
    await settle();
    expect(card()).toEqual({ badge: 'Issue', badgeClass: 'status-error', text: failed, detail: 'agent supervisor lock poisoned' });
    expect(footer()).toEqual(before);
  });

  test('without the bridge it only shows the bridge error', async () => {
    const { bridge, setBridge } = await openPage({ initial: status({ phase }) });
    setBridge(undefined);
    const before = footer();
    await click(button);
    expect(card()).toEqual(BRIDGE_MISSING);
    expect(bridge.sent()).toEqual(['bootstrap_status']);
    expect(bridge.dialogs).toEqual([]);
    expect(footer()).toEqual(before);
  });
});

describe('folder dialogs', () => {
  test('cancelling Change Shared Folder sends nothing and leaves the footer usable', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'connected' }) });
    await click('changeFolderBtn');
    bridge.pendingDialog().resolve(null);
    await settle();
    expect(bridge.sent()).toEqual(['bootstrap_status']);
    expect(card().text).toBe('Connected and healthy.');
    expect(footer()).toEqual(['disconnectBtn', 'changeFolderBtn', 'repairBtn', 'keepAliveOnExit']);
  });

  test.each([
    ['changeFolderBtn', 'Folder update failed.', status({ phase: 'connected' })],
    ['chooseFolder', 'Folder picker failed.', unpaired],
  ])('a failing dialog from %s is shown as "%s"', async (button, failed, initial) => {
    const { bridge } = await openPage({ initial });
    const before = footer();
    await click(button);
    bridge.pendingDialog().reject('portal not available');
    await settle();
    expect(card()).toEqual({ badge: 'Issue', badgeClass: 'status-error', text: failed, detail: 'portal not available' });
    expect(bridge.sent()).toEqual(['bootstrap_status']);
    expect(footer()).toEqual(before);
  });
});

describe('keep-alive switch', () => {
  function toggle() {
    $('keepAliveOnExit').click(); // flips the box and fires "change"
    return settle();
  }

  test('sends the new state and applies the result', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'connected' }) });
    await toggle();
    expect(bridge.pending('set_keep_alive_on_exit').args).toEqual({ input: { keepAliveOnExit: true } });
    bridge.pending('set_keep_alive_on_exit').resolve(status({ phase: 'connected', keepAliveOnExit: true }));
    await settle();
    expect($('keepAliveOnExit').checked).toBe(true);
  });

  test('a rejection puts the box back', async () => {
    const { bridge } = await openPage({ initial: status({ phase: 'connected', keepAliveOnExit: true }) });
    await toggle();
    expect($('keepAliveOnExit').checked).toBe(false);
    bridge.pending('set_keep_alive_on_exit').reject('agent supervisor lock poisoned');
    await settle();
    expect($('keepAliveOnExit').checked).toBe(true);
    expect(card()).toMatchObject({ text: 'Failed to update lifecycle preference.', detail: 'agent supervisor lock poisoned' });
  });

  test('without the bridge it does nothing and keeps the new state', async () => {
    const { bridge, setBridge } = await openPage({ initial: status({ phase: 'connected' }) });
    setBridge(null);
    await toggle();
    expect($('keepAliveOnExit').checked).toBe(true);
    expect(bridge.sent()).toEqual(['bootstrap_status']);
    expect(card().text).toBe('Connected and healthy.');
  });
});

test('an event during a pending command is applied at once, and busy stays until the command ends', async () => {
  const { bridge } = await openPage({ initial: status({ phase: 'connected' }) });
  await click('disconnectBtn');
  bridge.emit('connection-status', status({ phase: 'disconnected' }));
  expect(card().text).toBe('Disconnected.');
  expect(footer()).toEqual(['connectNowBtn (disabled)', 'changeFolderBtn (disabled)', 'repairBtn (disabled)', 'keepAliveOnExit (disabled)']);

  bridge.pending('stop_connection').resolve(status({ phase: 'disconnected', reason: 'user_disconnect' }));
  await settle();
  expect(card().detail).toBe('user_disconnect');
  expect(footer()).toEqual(['connectNowBtn', 'changeFolderBtn', 'repairBtn', 'keepAliveOnExit']);
});

describe('native text is shown as text', () => {
  const html = '<img src=x onerror="globalThis.injected=1"><b>bold</b>';

  test.each([
    ['a rejection', async (bridge) => {
      await click('disconnectBtn');
      bridge.pending('stop_connection').reject(html);
      await settle();
    }, 'status'],
    ['a status error', async (bridge) => bridge.emit('connection-status', status({ phase: 'error', error: html })), 'status'],
    ['a folder path', async (bridge) => bridge.emit('connection-status', status({ rootDir: html })), 'sharedFolderPath'],
  ])('%s containing HTML is shown literally', async (_, deliver, id) => {
    const { bridge } = await openPage({ initial: status({ phase: 'connected' }) });
    await deliver(bridge);
    expect($(id).textContent).toContain(html);
    expect($(id).children).toHaveLength(0);
    expect(document.querySelector('img, b')).toBeNull();
  });
});

describe('service address', () => {
  const CHANGED = 'http://127.0.0.1:9876';

  test.each([
    ['a remembered address', { [SERVICE_ADDRESS_KEY]: CHANGED }, CHANGED],
    ['nothing remembered', {}, API_BASE_URL],
    ['a value that is no web address', { [SERVICE_ADDRESS_KEY]: 'javascript:alert(1)' }, API_BASE_URL],
    ['an empty value', { [SERVICE_ADDRESS_KEY]: '' }, API_BASE_URL],
  ])('with %s the field shows %s', async (_, entries, shown) => {
    await openPage({ initial: unpaired, storage: memoryStorage(entries) });
    expect($('apiBaseUrl').value).toBe(shown);
  });

  test.each([
    ['a changed address is kept', CHANGED, CHANGED],
    ['the built-in address drops a kept one', API_BASE_URL, undefined],
  ])('after a successful Connect %s', async (_, used, kept) => {
    const { bridge, storage } = await openPage({
      initial: unpaired,
      storage: memoryStorage({ [SERVICE_ADDRESS_KEY]: 'http://127.0.0.1:1111' }),
    });
    await walkToReview(bridge);
    setField('apiBaseUrl', used);
    await click('connectBtn');
    bridge.pending('connect').resolve(status({ phase: 'connected' }));
    await settle();
    expect(storage.items.get(SERVICE_ADDRESS_KEY)).toBe(kept);
  });

  test('a failed Connect keeps nothing', async () => {
    const { bridge, storage } = await openPage({ initial: unpaired });
    await walkToReview(bridge);
    setField('apiBaseUrl', CHANGED);
    await click('connectBtn');
    bridge.pending('connect').reject('Pairing failed: The pairing code has expired; get a new one in the browser.');
    await settle();
    expect(storage.items.size).toBe(0);
  });

  test('storage that refuses every call leaves the built-in address, and pairing still works', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge } = await openPage({ initial: unpaired, storage: memoryStorage({}, { failing: true }) });
    expect($('apiBaseUrl').value).toBe(API_BASE_URL);
    await walkToReview(bridge);
    setField('apiBaseUrl', CHANGED);
    await click('connectBtn');
    bridge.pending('connect').resolve(status({ phase: 'connected' }));
    await settle();
    expect(card().text).toBe('Connected and healthy.');
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  test.each([
    ['an unreachable service', 'Pairing failed: The pairing service at http://127.0.0.1:9999 cannot be reached.', true],
    ['a malformed address', 'Pairing failed: The service address htp:/x is not an http or https URL.', true],
    ['an expired code', 'Pairing failed: The pairing code has expired; get a new one in the browser.', false],
  ])('after %s the card points at Advanced settings, which open: %s', async (_, failure, points) => {
    const { bridge } = await openPage({ initial: unpaired });
    await walkToReview(bridge);
    $('connectBtn').focus();
    await click('connectBtn');
    bridge.pending('connect').reject(failure);
    await settle();

    expect(card()).toMatchObject({ text: 'Connect failed.', detail: failure });
    expect(isShown('statusHint')).toBe(points);
    expect($('statusHint').textContent).toBe(points ? 'Check the API Base URL in Advanced settings.' : '');
    expect($('apiBaseUrl').closest('details').open).toBe(points);
    expect(document.activeElement).toBe(points ? $('apiBaseUrl') : $('connectBtn'));

    // The next status replaces the hint.
    bridge.emit('connection-status', unpaired);
    expect(isShown('statusHint')).toBe(false);
  });
});
