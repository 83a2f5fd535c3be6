// The setup page's controller: the three-step setup flow, the status card and
// the footer controls. Everything it shows comes from the status records the
// desktop side returns or pushes; the page keeps no data of its own.
//
// The document is fixed by index.html: this code only shows, hides, enables,
// disables and fills the elements found there by id. Text that comes from the
// native side (details, error strings, folder paths) is always set as text,
// never parsed as markup.

export const TRANSITION_TIMEOUT_MS = 15_000;
export const PAIR_CODE_LENGTH = 8;
const FOLDER_SHOWN_MAX = 42;

const TEXT = {
  bridgeMissing: 'Desktop API unavailable.',
  bridgeMissingDetail: 'Open this page from the Zelvane desktop application.',
  loading: 'Loading saved state...',
  startupFailed: 'Startup check failed.',
  transitionTimedOut: 'Connection transition timed out.',
  transitionTimedOutDetail: 'Try Disconnect, then Connect again. If it repeats, open Re-pair Device.',
  connecting: 'Connecting...',
  pairingDetail: 'Pairing device and starting worker.',
  startingDetail: 'Starting managed worker process.',
  connectFailed: 'Connect failed.',
  disconnecting: 'Disconnecting...',
  disconnectingDetail: 'Stopping managed worker process.',
  disconnectFailed: 'Disconnect failed.',
  updatingFolder: 'Updating shared folder...',
  updatingFolderDetail: 'Saving folder configuration.',
  folderUpdateFailed: 'Folder update failed.',
  folderPickerFailed: 'Folder picker failed.',
  repair: 'Re-pair this computer.',
  repairDetail: 'Enter a new pair code or choose a different folder.',
  keepAliveFailed: 'Failed to update lifecycle preference.',
  serviceAddressHint: 'Check the API Base URL in Advanced settings.',
  statusCheckFailed: 'Status check failed.',
  chooseFolderTitle: 'Choose folder to share',
  changeFolderTitle: 'Choose new shared folder',
};

const BADGES = {
  checking: { className: 'status-checking', text: 'Checking' },
  ready: { className: 'status-ready', text: 'Connected' },
  warning: { className: 'status-warning', text: 'Needs setup' },
  error: { className: 'status-error', text: 'Issue' },
};
const BADGE_CLASSES = Object.values(BADGES).map((badge) => badge.className);

// phase -> [badge kind, text, detail shown when the status carries none]
const PHASES = new Map([
  ['connected', ['ready', 'Connected and healthy.', '']],
  ['starting', ['checking', 'Starting connection...', 'Waiting for agent health signal.']],
  ['stopping', ['checking', 'Stopping connection...', 'Terminating local worker process.']],
  ['unpaired', ['warning', 'No paired device found.', 'Complete setup to connect.']],
  ['error', ['error', 'Connection error.', 'Open Re-pair Device or retry Connect.']],
  ['disconnected', ['warning', 'Disconnected.', 'Click Connect to start sharing.']],
]);

// The service address last used to pair, kept in the page's own storage so a
// re-pair after a restart offers it again; the agent keeps no such record.
export const SERVICE_ADDRESS_KEY = 'zelvane.serviceAddress';

const TRANSITIONAL = new Set(['starting', 'stopping']);
const FOOTER_DISCONNECT_PHASES = new Set(['connected', 'starting']);

/**
 * Whether the footer offers Connect: when no worker runs. An error without a
 * reason while the user wants to be connected comes from a worker that still
 * runs (its link, its folder or its agent failed); Connect would only wait on
 * that same worker, so Disconnect and Re-pair Device are what help.
 */
function offersConnect(phase, desired, reason) {
  if (phase === 'disconnected') return true;
  return phase === 'error' && !(desired === 'connected' && reason == null);
}

/**
 * Whether the footer offers Disconnect: while connected or starting, and in
 * an error while the user still wants to be connected (a worker whose link
 * went down may still run, and retrying is not the only way out).
 */
function offersDisconnect(phase, desired) {
  return FOOTER_DISCONNECT_PHASES.has(phase) || (phase === 'error' && desired === 'connected');
}

/** Letters and digits only, upper case, at most eight of them. */
export function normalizePairCode(text) {
  return String(text ?? '')
    .replace(/[^A-Za-z0-9]/g, '')
    .toUpperCase()
    .slice(0, PAIR_CODE_LENGTH);
}

/** The normalised code with a dash after the fourth character ("ABCD-EFGH"). */
export function formatPairCode(text) {
  const code = normalizePairCode(text);
  return code.length <= 4 ? code : `${code.slice(0, 4)}-${code.slice(4)}`;
}

/** "-" for nothing; otherwise at most 42 characters, keeping the path's end. */
export function shortenFolder(text) {
  const chars = Array.from(String(text ?? ''));
  if (chars.length === 0) return '-';
  if (chars.length <= FOLDER_SHOWN_MAX) return chars.join('');
  return `...${chars.slice(-(FOLDER_SHOWN_MAX - 3)).join('')}`;
}

/** Whether a setup step may be left forward, given the raw field values. */
export function isStepValid(step, { pairCode, rootDir, apiBaseUrl }) {
  const codeOk = normalizePairCode(pairCode).length === PAIR_CODE_LENGTH;
  const folderOk = String(rootDir ?? '').trim() !== '';
  switch (step) {
    case 0:
      return codeOk;
    case 1:
      return folderOk;
    case 2:
      return codeOk && folderOk && String(apiBaseUrl ?? '').trim() !== '';
    default:
      return false;
  }
}

/** The phase of a status record; absent or empty reads as "disconnected". */
export function phaseOf(status) {
  const phase = status?.phase;
  return typeof phase === 'string' && phase !== '' ? phase : 'disconnected';
}

/** "reason" and "error", the non-empty ones joined by " | ". */
export function statusDetail(status) {
  return [status?.reason, status?.error]
    .filter((part) => typeof part === 'string' && part !== '')
    .join(' | ');
}

/**
 * Whether a pairing failure is about the service address (unreachable, or not
 * an address at all), so the user is sent to where it is changed. The agent's
 * text is all there is to go on.
 */
export function blamesServiceAddress(text) {
  return /pairing service at .* cannot be reached|service address .* is not an http/i.test(String(text ?? ''));
}

/** An http or https address, the only kind worth offering again. */
function isServiceAddress(text) {
  if (typeof text !== 'string' || text.trim() !== text || text === '') return false;
  try {
    return ['http:', 'https:'].includes(new URL(text).protocol);
  } catch {
    return false;
  }
}

/** The text of a rejection: the bridge rejects with the native error string. */
export function failureText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function setHidden(element, hidden) {
  element.classList.toggle('hidden', hidden);
}

/**
 * Wires the page in `doc` to the bridge returned by `getBridge` (read at each
 * use, so a bridge that appears later still counts). `timers` supplies
 * setTimeout/clearTimeout for the transition timer; `storage` (a Web Storage,
 * or null) keeps the service address between runs.
 */
export function createController(doc, getBridge, { timers = globalThis, storage = null } = {}) {
  const byId = (id) => {
    const element = doc.getElementById(id);
    if (!element) throw new Error(`page element #${id} is missing`);
    return element;
  };
  const el = Object.fromEntries(
    [
      'setupFlow', 'pairCode', 'rootDir', 'chooseFolder', 'reviewCode', 'reviewFolder',
      'apiBaseUrl', 'backBtn', 'cancelSetupBtn', 'nextBtn', 'connectBtn', 'statusCard',
      'statusBadge', 'statusText', 'status', 'statusHint', 'sharedFolderLine',
      'sharedFolderPath', 'connectNowBtn', 'disconnectBtn', 'keepAliveOnExit', 'keepAliveNote',
      'changeFolderBtn', 'repairBtn',
    ].map((id) => [id, byId(id)]),
  );
  const stepPanels = [0, 1, 2].map((n) => byId(`step${n}`));
  const stepDots = [0, 1, 2].map((n) => byId(`stepDot${n}`));
  // Where focus goes when a step is shown: the field to fill, or on the
  // review step its heading, so what is reviewed is read before Connect.
  const stepFocus = [el.pairCode, el.rootDir, stepPanels[2].querySelector('h2')];
  const advanced = el.apiBaseUrl.closest('details');
  const defaultServiceAddress = el.apiBaseUrl.defaultValue;
  const footerButtons = [el.connectNowBtn, el.disconnectBtn, el.changeFolderBtn, el.repairBtn];

  const state = {
    currentStep: 0,
    busy: false,
    repairMode: false,
    sharedFolderText: '',
    lastConfigured: false,
    lastPhase: 'unpaired',
    lastDesired: undefined,
    lastReason: undefined,
    transitionTimer: null,
    // Set when the transition timer ran out, so the user can act on the
    // timeout message; the next applied status clears it.
    transitionExpired: false,
  };

  const bridge = () => getBridge();
  const hasBridge = () => {
    const b = bridge();
    return b != null && typeof b.invoke === 'function';
  };

  function fields() {
    return { pairCode: el.pairCode.value, rootDir: el.rootDir.value, apiBaseUrl: el.apiBaseUrl.value };
  }

  const stepValid = (step) => isStepValid(step, fields());

  // Writing an unchanged text still re-lays out the card, and every poll of a
  // start repeats the same status, so only changes are written.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  // Storage can be refused (a private profile, a full disk); the page then
  // works as before, with the built-in address.
  function readServiceAddress() {
    try {
      const stored = storage?.getItem(SERVICE_ADDRESS_KEY) ?? null;
      return isServiceAddress(stored) ? stored : null;
    } catch (error) {
      console.warn('the remembered service address cannot be read:', error);
      return null;
    }
  }

  // Only a changed address is kept, so a new built-in one reaches users who
  // never changed it.
  function rememberServiceAddress(address) {
    try {
      if (address === defaultServiceAddress) storage?.removeItem(SERVICE_ADDRESS_KEY);
      else storage?.setItem(SERVICE_ADDRESS_KEY, address);
    } catch (error) {
      console.warn('the service address cannot be remembered:', error);
    }
  }

  function setStatus(kind, text, detail = '', hint = '') {
    const badge = BADGES[kind] ?? BADGES.checking;
    for (const name of BADGE_CLASSES) {
      if (name !== badge.className) el.statusBadge.classList.remove(name);
    }
    el.statusBadge.classList.add(badge.className);
    setText(el.statusBadge, badge.text);
    setText(el.statusText, text);
    setText(el.status, detail ?? '');
    setText(el.statusHint, hint);
    setHidden(el.statusHint, hint === '');
    const folder = state.sharedFolderText;
    if (folder.trim() !== '') {
      setHidden(el.sharedFolderLine, false);
      setText(el.sharedFolderPath, folder);
      if (el.sharedFolderPath.title !== folder) el.sharedFolderPath.title = folder;
    } else {
      setHidden(el.sharedFolderLine, true);
    }
  }

  function renderFooter() {
    const statusView = el.setupFlow.classList.contains('hidden') && state.lastConfigured;
    const inTransition = TRANSITIONAL.has(state.lastPhase) && !state.transitionExpired;
    const locked = state.busy || inTransition;
    setHidden(el.connectNowBtn, !(statusView && offersConnect(state.lastPhase, state.lastDesired, state.lastReason)));
    setHidden(el.disconnectBtn, !(statusView && offersDisconnect(state.lastPhase, state.lastDesired)));
    setHidden(el.changeFolderBtn, !statusView);
    setHidden(el.repairBtn, !statusView);
    for (const button of footerButtons) button.disabled = locked;
    el.keepAliveOnExit.disabled = locked || !state.lastConfigured;
    // Before pairing the switch cannot work, and says so; a lock is brief.
    const unpaired = !state.lastConfigured;
    setHidden(el.keepAliveNote, !unpaired);
    if (unpaired) el.keepAliveOnExit.setAttribute('aria-describedby', el.keepAliveNote.id);
    else el.keepAliveOnExit.removeAttribute('aria-describedby');
  }

  function render() {
    const step = state.currentStep;
    stepPanels.forEach((panel, n) => setHidden(panel, n !== step));
    stepDots.forEach((dot, n) => {
      dot.classList.toggle('active', n === step);
      dot.classList.toggle('complete', n < step);
      if (n === step) dot.setAttribute('aria-current', 'step');
      else dot.removeAttribute('aria-current');
    });
    el.backBtn.disabled = state.busy || step === 0;
    setHidden(el.cancelSetupBtn, !state.repairMode);
    el.cancelSetupBtn.disabled = state.busy;
    setHidden(el.nextBtn, step === 2);
    setHidden(el.connectBtn, step !== 2);
    el.nextBtn.disabled = state.busy || !stepValid(step);
    el.connectBtn.disabled = state.busy || !stepValid(2);
    if (step === 2) {
      el.reviewCode.textContent = formatPairCode(el.pairCode.value) || '-';
      const folder = el.rootDir.value.trim();
      el.reviewFolder.textContent = shortenFolder(folder);
      el.reviewFolder.title = folder;
    }
    renderFooter();
  }

  function showSetup(show) {
    setHidden(el.setupFlow, !show);
    renderFooter();
  }

  function isUsable(element) {
    return element != null && element.isConnected && !element.disabled && element.closest('.hidden') === null;
  }

  function focusStep() {
    stepFocus[state.currentStep].focus();
  }

  // When the control that had focus is hidden or disabled under the user (a
  // step change, a busy lock, a status that switches views), the browser
  // drops focus to the body, from where Tab starts over or, in the desktop
  // window, leaves the page. Focus goes to `preferred` when it can take it,
  // else to the current step or the status card.
  function keepFocus(preferred) {
    const active = doc.activeElement;
    if (active && active !== doc.body && isUsable(active)) return;
    if (isUsable(preferred)) preferred.focus();
    else if (isUsable(el.setupFlow)) focusStep();
    else el.statusCard.focus();
  }

  const pageHasFocus = () => doc.activeElement != null && doc.activeElement !== doc.body;

  function clearTransitionTimer() {
    if (state.transitionTimer !== null) {
      timers.clearTimeout(state.transitionTimer);
      state.transitionTimer = null;
    }
  }

  function armTransitionTimer() {
    clearTransitionTimer();
    state.transitionTimer = timers.setTimeout(onTransitionTimeout, TRANSITION_TIMEOUT_MS);
  }

  function onTransitionTimeout() {
    state.transitionTimer = null;
    if (!TRANSITIONAL.has(state.lastPhase)) return;
    // The message sends the user to Disconnect or Re-pair Device, so those
    // must not stay locked behind a transition that is not moving.
    state.transitionExpired = true;
    setStatus('error', TEXT.transitionTimedOut, TEXT.transitionTimedOutDetail);
    renderFooter();
  }

  function showPhase(status) {
    const detail = statusDetail(status);
    const [kind, text, fallback] = PHASES.get(phaseOf(status)) ?? PHASES.get('disconnected');
    setStatus(kind, text, detail || fallback);
  }

  function applyStatus(raw) {
    const hadFocus = pageHasFocus();
    const status = raw !== null && typeof raw === 'object' ? raw : {};
    const configured = Boolean(status.configured);
    state.lastConfigured = configured;
    state.lastPhase = phaseOf(status);
    state.lastDesired = status.desired;
    state.lastReason = status.reason;
    state.transitionExpired = false;
    el.keepAliveOnExit.checked = Boolean(status.keepAliveOnExit);

    const rootDir = typeof status.rootDir === 'string' ? status.rootDir : '';
    state.sharedFolderText = rootDir.trim();
    // Keep the configured folder in the field so a later re-pair starts from it.
    if (rootDir !== '') el.rootDir.value = rootDir;

    if (configured) {
      if (!state.repairMode) showSetup(false);
    } else {
      state.repairMode = false;
      showSetup(true);
    }

    if (TRANSITIONAL.has(state.lastPhase)) armTransitionTimer();
    else clearTransitionTimer();

    showPhase(status);
    render();
    if (hadFocus) keepFocus();
  }

  function refuseWithoutBridge() {
    if (hasBridge()) return false;
    setStatus('error', TEXT.bridgeMissing, TEXT.bridgeMissingDetail);
    return true;
  }

  async function startPage() {
    if (refuseWithoutBridge()) return;
    setStatus('checking', TEXT.loading);
    try {
      await bridge().listen('connection-status', (payload) => applyStatus(payload));
      applyStatus(await bridge().invoke('bootstrap_status', {}));
      // A first run opens on the code to type.
      if (!pageHasFocus() && isUsable(el.setupFlow)) focusStep();
    } catch (reason) {
      clearTransitionTimer();
      state.currentStep = 0;
      state.repairMode = false;
      state.lastConfigured = false;
      state.lastPhase = 'error';
      state.transitionExpired = false;
      showSetup(true);
      render();
      setStatus('error', TEXT.startupFailed, failureText(reason));
    }
  }

  // Runs a page-started operation with the busy lock held; a failure shows
  // `failedText` with the rejection as detail (and `hintFor` its hint) and
  // applies no status. The control that started it gets focus back if it is
  // still there once the lock is gone.
  async function busyOperation(failedText, operation, hintFor = () => '') {
    const origin = doc.activeElement;
    try {
      await operation(() => {
        state.busy = true;
        render();
      });
    } catch (reason) {
      const text = failureText(reason);
      setStatus('error', failedText, text, hintFor(text));
    } finally {
      state.busy = false;
      render();
      if (origin && origin !== doc.body) keepFocus(origin);
    }
  }

  function onPairCodeInput() {
    const formatted = formatPairCode(el.pairCode.value);
    // Only rewrite when needed, so the caret stays put while editing.
    if (formatted !== el.pairCode.value) el.pairCode.value = formatted;
    render();
  }

  async function onChooseFolder() {
    if (refuseWithoutBridge()) return;
    try {
      const path = await bridge().openDialog({ directory: true, multiple: false, title: TEXT.chooseFolderTitle });
      if (typeof path === 'string' && path !== '') {
        el.rootDir.value = path;
        render();
      }
    } catch (reason) {
      setStatus('error', TEXT.folderPickerFailed, failureText(reason));
    }
  }

  function onBack() {
    if (state.currentStep > 0) {
      state.currentStep -= 1;
      render();
      focusStep();
    }
  }

  function onNext() {
    if (stepValid(state.currentStep) && state.currentStep < 2) {
      state.currentStep += 1;
      render();
      focusStep();
    }
  }

  // Enter in a step's field does what the step's main button does.
  function onFieldKey(event) {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    if (state.busy) return;
    if (state.currentStep === 2) onConnect();
    else onNext();
  }

  async function onConnect() {
    if (refuseWithoutBridge()) return;
    if (!stepValid(2)) {
      render();
      return;
    }
    await busyOperation(TEXT.connectFailed, async (lock) => {
      lock();
      setStatus('checking', TEXT.connecting, TEXT.pairingDetail);
      const input = {
        apiBaseUrl: el.apiBaseUrl.value.trim(),
        pairCode: normalizePairCode(el.pairCode.value),
        rootDir: el.rootDir.value.trim(),
      };
      const status = await bridge().invoke('connect', { input });
      rememberServiceAddress(input.apiBaseUrl);
      state.repairMode = false;
      showSetup(false);
      applyStatus(status);
    }, (failure) => {
      if (!blamesServiceAddress(failure)) return '';
      advanced.open = true;
      el.apiBaseUrl.focus();
      return TEXT.serviceAddressHint;
    });
  }

  async function onCancelSetup() {
    if (!state.repairMode) return;
    state.repairMode = false;
    showSetup(false);
    keepFocus(el.repairBtn);
    try {
      applyStatus(await bridge().invoke('get_connection_status', {}));
    } catch (reason) {
      setStatus('error', TEXT.statusCheckFailed, failureText(reason));
    }
  }

  // A new pairing needs a new code: the spent one is cleared. The folder and
  // the service address stay as they were.
  function onRepair() {
    state.currentStep = 0;
    state.repairMode = true;
    el.pairCode.value = '';
    showSetup(true);
    render();
    setStatus('warning', TEXT.repair, TEXT.repairDetail);
    focusStep();
  }

  async function onConnectNow() {
    if (refuseWithoutBridge()) return;
    await busyOperation(TEXT.connectFailed, async (lock) => {
      lock();
      setStatus('checking', TEXT.connecting, TEXT.startingDetail);
      applyStatus(await bridge().invoke('start_connection', {}));
    });
  }

  async function onDisconnect() {
    if (refuseWithoutBridge()) return;
    await busyOperation(TEXT.disconnectFailed, async (lock) => {
      lock();
      setStatus('checking', TEXT.disconnecting, TEXT.disconnectingDetail);
      applyStatus(await bridge().invoke('stop_connection', {}));
    });
  }

  async function onChangeFolder() {
    if (refuseWithoutBridge()) return;
    await busyOperation(TEXT.folderUpdateFailed, async (lock) => {
      const path = await bridge().openDialog({ directory: true, multiple: false, title: TEXT.changeFolderTitle });
      if (typeof path !== 'string' || path === '') return;
      lock();
      setStatus('checking', TEXT.updatingFolder, TEXT.updatingFolderDetail);
      applyStatus(await bridge().invoke('update_root_dir', { input: { rootDir: path } }));
    });
  }

  async function onKeepAliveChange() {
    if (!hasBridge()) return;
    const wanted = el.keepAliveOnExit.checked;
    try {
      applyStatus(await bridge().invoke('set_keep_alive_on_exit', { input: { keepAliveOnExit: wanted } }));
    } catch (reason) {
      el.keepAliveOnExit.checked = !wanted;
      setStatus('error', TEXT.keepAliveFailed, failureText(reason));
    }
  }

  const remembered = readServiceAddress();
  if (remembered !== null) el.apiBaseUrl.value = remembered;

  el.pairCode.addEventListener('input', onPairCodeInput);
  for (const field of [el.pairCode, el.rootDir, el.apiBaseUrl]) field.addEventListener('keydown', onFieldKey);
  el.rootDir.addEventListener('input', render);
  el.apiBaseUrl.addEventListener('input', render);
  el.chooseFolder.addEventListener('click', onChooseFolder);
  el.backBtn.addEventListener('click', onBack);
  el.nextBtn.addEventListener('click', onNext);
  el.connectBtn.addEventListener('click', onConnect);
  el.cancelSetupBtn.addEventListener('click', onCancelSetup);
  el.repairBtn.addEventListener('click', onRepair);
  el.connectNowBtn.addEventListener('click', onConnectNow);
  el.disconnectBtn.addEventListener('click', onDisconnect);
  el.changeFolderBtn.addEventListener('click', onChangeFolder);
  el.keepAliveOnExit.addEventListener('change', onKeepAliveChange);

  return {
    state,
    render,
    renderFooter,
    setStatus,
    showSetup,
    showPhase,
    applyStatus,
    startPage,
    /** First render, then the start-up check; resolves when that is done. */
    start() {
      render();
      return startPage();
    },
  };
}
