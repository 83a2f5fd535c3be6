'use strict';
// The browser side of pairing: get a code, wait for the computer, then browse its shared folder as
// it is now. The list follows the computer: another folder starts a new list at the top, a
// disconnect or a missing folder clears it, and it comes back on its own. Everything from the
// computer is shown with textContent, never parsed as HTML.

const POLL_MS = 2000;
// An open folder is listed again every this many polls, for files that came or went; a change of
// computer, folder or availability lists it at once.
const RELIST_EVERY_POLLS = 5;
// A text preview shows the start of a file; an image preview loads it whole.
const PREVIEW_TEXT_BYTES = 256 * 1024;
const PREVIEW_IMAGE_BYTES = 32 * 1024 * 1024;
// What the service will show inline (service/content_types.cpp says the same).
const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'ico']);
const TEXT_EXTENSIONS = new Set([
  'txt', 'md', 'markdown', 'log', 'csv', 'tsv', 'json', 'xml', 'yaml', 'yml', 'toml', 'ini',
  'conf', 'cfg', 'html', 'htm', 'svg', 'css', 'js', 'ts', 'c', 'h', 'cpp', 'hpp', 'py', 'sh',
  'rs', 'go', 'java', 'rb', 'srt', 'tex',
]);

// Every sentence the page shows, in one place.
const TEXTS = {
  pairFirst: 'Enter this code in the Zelvane app on the computer whose folder you want to browse:',
  pairAnother: (name) => `Enter this code in the Zelvane app on the other computer. It then takes the place of ${name}.`,
  waitingFor: (next, name) => `${next} is paired and takes the place of ${name} as soon as it connects; until then ${name} stays.`,
  validFor: (left) => `Valid for ${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}, once.`,
  expired: 'This code has expired; a new one is on its way.',
  noCode: 'Cannot get a pairing code.',
  unreachable: 'The pairing service is not reachable.',
  sharing: (name, folder) => (folder ? `${name} is sharing “${folder}”.` : `${name} is connected.`),
  offline: (name) => `${name} is offline. Its files show again when it connects.`,
  folderGone: (name) => `The shared folder on ${name} is not available. Its files show again when it is back.`,
  cannotList: 'The folder cannot be listed.',
  empty: 'This folder is empty.',
  onlyHidden: 'This folder holds only hidden files.',
  truncated: 'The folder holds more entries than can be listed; only some are shown.',
  leftOut: (count, reasons) => `${count === 1 ? 'One item here is' : `${count} items here are`} not shown: ${reasons}.`,
  // Why the computer left an entry out of a listing, by the reason it gave.
  leftOutReasons: {
    kept_private: "Zelvane's own settings and keys, which are never shared",
    outside_root: 'links that lead outside the shared folder',
    broken_link: 'links that lead nowhere',
    special_file: 'items that are neither files nor folders',
    unreadable: 'items the computer cannot read',
    name_too_long: 'names too long to offer',
    malformed: 'entries the computer described wrongly',
  },
  top: 'Shared folder',
  preview: 'Preview',
  previewPart: (bytes) => `The first ${humanSize(bytes)} are shown.`,
  previewTooLarge: 'This image is too large to preview; download it instead.',
  previewFailed: 'The preview cannot be shown.',
  previewEmpty: 'This file is empty.',
};

// The session lives in this origin's own storage and goes out in a header, never in a cookie:
// another port of this computer can plant a cookie for this page, but can neither read nor write
// what this origin stores.
const SESSION_KEY = 'zelvane.session';
const SESSION_HEADER = 'Zelvane-Session';

const $ = (id) => document.getElementById(id);
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

const state = {
  device: null, // deviceId whose folder is on screen
  deviceName: '',
  pendingDevice: null, // deviceId of a computer paired since, which has not connected yet
  rootId: null, // the shared folder the list belongs to
  path: [], // the folder on screen: its names from the top, each {name[, nameHex]}
  entries: null, // the last listing, as the computer sent it
  truncated: false,
  omitted: {}, // what the last listing left out, counted by reason
  shownKey: '', // what the table shows, so an unchanged list is left alone
  listRequest: 0, // only the latest listing request may change the screen
  pairingAnother: false,
  fileTicket: '', // stands for the session in the addresses of files (links and images send no header)
  codeExpiresAt: 0,
  refreshing: false,
  polls: 0,
};

function storedSession() {
  try { return localStorage.getItem(SESSION_KEY) || ''; } catch (_) { return ''; }
}

function keepSession(session) {
  try { localStorage.setItem(SESSION_KEY, session); } catch (_) { /* private mode: this page only */ }
  memorySession = session;
}

let memorySession = storedSession();

async function api(method, url) {
  const init = { method, credentials: 'omit', headers: {} };
  if (memorySession) init.headers[SESSION_HEADER] = memorySession;
  if (method === 'POST') {
    init.headers['Content-Type'] = 'application/json';
    init.body = '{}';
  }
  const response = await fetch(url, init);
  let body = null;
  try { body = await response.json(); } catch (_) { /* not JSON */ }
  return { status: response.status, body };
}

function showError(text) {
  $('error').textContent = text;
  $('error').hidden = !text;
}

function showCode(code, seconds) {
  if ($('code').textContent !== code) $('code').textContent = code;
  state.codeExpiresAt = Date.now() + seconds * 1000;
  tickCode();
}

function tickCode() {
  const left = Math.max(0, Math.round((state.codeExpiresAt - Date.now()) / 1000));
  $('code-note').textContent = left > 0 ? TEXTS.validFor(left) : TEXTS.expired;
}

async function newCode() {
  const { status, body } = await api('POST', '/api/v1/session/pair-code');
  if (status !== 201) return showError((body && body.message) || TEXTS.noCode);
  if (body.session) keepSession(body.session);
  showCode(body.code, body.expiresInSeconds);
}

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

// A name is bytes; one that is not UTF-8 comes with the hex of its bytes (nameHex) beside the
// readable form, and a path holding such a name is sent as the hex of all its bytes instead.
function hexOfText(text) {
  return Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function pathQuery(path) {
  if (path.some((part) => part.nameHex)) {
    return `pathHex=${path.map((part) => part.nameHex || hexOfText(part.name)).join('2f')}`;
  }
  return `path=${encodeURIComponent(path.map((part) => part.name).join('/'))}`;
}

function samePath(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

function childPath(entry) {
  return [...state.path, entry.nameHex ? { name: entry.name, nameHex: entry.nameHex } : { name: entry.name }];
}

function fileUrl(path, inline) {
  let url = `/api/v1/session/file?${pathQuery(path)}`;
  if (state.rootId) url += `&root=${encodeURIComponent(state.rootId)}`;
  if (state.fileTicket) url += `&ticket=${encodeURIComponent(state.fileTicket)}`;
  return inline ? `${url}&inline=1` : url;
}

function humanSize(bytes) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
  return `${unit ? value.toFixed(1) : value} ${units[unit]}`;
}

// Folders first; then names as a person reads them: "file2" before "file10", case ignored.
function byKindThenName(a, b) {
  if ((a.type === 'folder') !== (b.type === 'folder')) return a.type === 'folder' ? -1 : 1;
  return collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
}

function folderButton(label, path) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'link';
  button.textContent = label;
  button.addEventListener('click', () => listFolder(path));
  return button;
}

function renderCrumbs() {
  const nav = $('crumbs');
  nav.replaceChildren(folderButton(TEXTS.top, []));
  state.path.forEach((part, index) => {
    nav.append(' / ', folderButton(part.name, state.path.slice(0, index + 1)));
  });
}

function entryRow(entry) {
  const row = document.createElement('tr');
  const name = document.createElement('td');
  const size = document.createElement('td');
  const modified = document.createElement('td');
  const preview = document.createElement('td');
  size.className = 'size';
  const path = childPath(entry);
  if (entry.type === 'folder') {
    name.append(folderButton(`${entry.name}/`, path));
  } else {
    const link = document.createElement('a');
    link.href = fileUrl(path, false);
    link.download = entry.name;
    link.textContent = entry.name;
    name.append(link);
    size.textContent = humanSize(entry.size || 0);
    const extension = extensionOf(entry.name);
    if (IMAGE_EXTENSIONS.has(extension) || TEXT_EXTENSIONS.has(extension)) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'link';
      button.textContent = TEXTS.preview;
      button.setAttribute('aria-label', `${TEXTS.preview} ${entry.name}`);
      button.addEventListener('click', () => showPreview(entry, path));
      preview.append(button);
    }
  }
  modified.textContent = new Date(entry.modified * 1000).toLocaleString();
  row.append(name, size, modified, preview);
  return row;
}

function render() {
  const showHidden = $('show-hidden').checked;
  const visible = state.entries
    .filter((entry) => showHidden || !entry.name.startsWith('.'))
    .sort(byKindThenName);
  const key = JSON.stringify([state.device, state.rootId, state.path, showHidden, state.truncated, state.omitted, state.fileTicket, visible]);
  if (key === state.shownKey) return;
  state.shownKey = key;
  renderCrumbs();
  document.querySelector('#entries tbody').replaceChildren(...visible.map(entryRow));
  $('entries').hidden = false;
  let message = '';
  if (!visible.length) message = state.entries.length ? TEXTS.onlyHidden : TEXTS.empty;
  if (state.truncated) message = TEXTS.truncated;
  const leftOut = leftOutNote(state.omitted);
  if (leftOut) message = message ? `${message} ${leftOut}` : leftOut;
  $('folder-message').textContent = message;
}

// One sentence for everything the listing left out, or '' when it left nothing out.
function leftOutNote(omitted) {
  const counted = Object.entries(omitted || {}).filter(([, count]) => Number.isInteger(count) && count > 0);
  if (!counted.length) return '';
  const total = counted.reduce((sum, [, count]) => sum + count, 0);
  const reasons = counted.map(([reason, count]) =>
    `${TEXTS.leftOutReasons[reason] || TEXTS.leftOutReasons.malformed} (${count})`);
  return TEXTS.leftOut(total, reasons.join(', '));
}

// The list goes; the message says why.
function clearListing(message) {
  state.entries = null;
  state.shownKey = '';
  state.listRequest += 1;
  $('crumbs').replaceChildren();
  document.querySelector('#entries tbody').replaceChildren();
  $('entries').hidden = true;
  $('folder-message').textContent = message;
  closePreview();
}

async function listFolder(path) {
  const request = ++state.listRequest;
  let url = `/api/v1/session/files?${pathQuery(path)}`;
  if (state.rootId) url += `&root=${encodeURIComponent(state.rootId)}`;
  let answer;
  try {
    answer = await api('GET', url);
  } catch (_) {
    return showError(TEXTS.unreachable);
  }
  if (request !== state.listRequest) return;
  const { status, body } = answer;
  if (status === 200) {
    if (!samePath(path, state.path)) closePreview();
    state.path = path;
    state.fileTicket = body.fileTicket || '';
    state.entries = body.entries;
    state.truncated = Boolean(body.truncated);
    state.omitted = body.omitted || {};
    return render();
  }
  if (status === 409 || (status === 404 && path.length)) {
    // Another folder is shared now, or this one went away: start again at the top.
    state.rootId = null;
    state.path = [];
    return refresh();
  }
  clearListing((body && body.message) || TEXTS.cannotList);
}

function closePreview() {
  $('preview').hidden = true;
  $('preview-text').textContent = '';
  $('preview-image').removeAttribute('src');
}

async function showPreview(entry, path) {
  closePreview();
  $('preview').hidden = false;
  $('preview-name').textContent = entry.name;
  $('preview-note').textContent = '';
  const image = IMAGE_EXTENSIONS.has(extensionOf(entry.name));
  $('preview-image').hidden = !image;
  $('preview-text').hidden = image;
  if (image) {
    if (entry.size > PREVIEW_IMAGE_BYTES) {
      $('preview-image').hidden = true;
      $('preview-note').textContent = TEXTS.previewTooLarge;
      return;
    }
    $('preview-image').alt = entry.name;
    $('preview-image').src = fileUrl(path, true);
    return;
  }
  if (!entry.size) {
    $('preview-note').textContent = TEXTS.previewEmpty;
    return;
  }
  const partial = entry.size > PREVIEW_TEXT_BYTES;
  const headers = partial ? { Range: `bytes=0-${PREVIEW_TEXT_BYTES - 1}` } : {};
  try {
    const response = await fetch(fileUrl(path, true), { credentials: 'omit', headers });
    if (!response.ok) throw new Error(String(response.status));
    $('preview-text').textContent = await response.text();
    if (partial) $('preview-note').textContent = TEXTS.previewPart(PREVIEW_TEXT_BYTES);
  } catch (_) {
    $('preview-note').textContent = TEXTS.previewFailed;
  }
}

function showPairing(intro, withCode = true) {
  $('pairing').hidden = false;
  $('pairing-intro').textContent = intro;
  $('cancel-pairing').hidden = !state.pairingAnother;
  for (const id of ['code', 'code-note', 'new-code']) $(id).hidden = !withCode;
}

async function refresh() {
  if (state.refreshing) return;
  state.refreshing = true;
  try {
    await follow();
  } finally {
    state.refreshing = false;
  }
}

async function follow() {
  let answer;
  try {
    answer = await api('GET', '/api/v1/session');
  } catch (_) {
    return showError(TEXTS.unreachable);
  }
  showError('');
  const { status, body } = answer;
  if (status === 401) {
    $('browser').hidden = true;
    showPairing(TEXTS.pairFirst);
    return newCode();
  }
  if (status !== 200 || !body) return showError((body && body.message) || TEXTS.unreachable);

  const device = body.device;
  if (!device) {
    state.pairingAnother = false;
    $('browser').hidden = true;
    showPairing(TEXTS.pairFirst);
    // A code that expired, was used or was withdrawn is replaced at once.
    return body.pairCode ? showCode(body.pairCode.code, body.pairCode.expiresInSeconds) : newCode();
  }

  $('browser').hidden = false;
  if (device.deviceId !== state.device) {
    // Paired for the first time, or another computer took this one's place.
    state.device = device.deviceId;
    state.rootId = null;
    state.path = [];
    state.pairingAnother = false;
    clearListing('');
  }
  state.deviceName = device.name;
  const pending = body.pendingDevice;
  if (pending && pending.deviceId !== state.pendingDevice) {
    // Another computer has just used a code: it takes this one's place once it connects.
    state.pairingAnother = false;
  }
  state.pendingDevice = pending ? pending.deviceId : null;
  if (state.pairingAnother) {
    showPairing(TEXTS.pairAnother(device.name));
    if (body.pairCode) showCode(body.pairCode.code, body.pairCode.expiresInSeconds);
    else await newCode();
  } else if (pending) {
    showPairing(TEXTS.waitingFor(pending.name, device.name), false);
  } else {
    $('pairing').hidden = true;
  }

  if (!device.connected) {
    $('device-line').textContent = TEXTS.offline(device.name);
    return clearListing(TEXTS.offline(device.name));
  }
  if (!device.rootAvailable) {
    $('device-line').textContent = TEXTS.sharing(device.name, device.rootName);
    return clearListing(TEXTS.folderGone(device.name));
  }
  $('device-line').textContent = TEXTS.sharing(device.name, device.rootName);
  if (device.rootId !== state.rootId) {
    state.rootId = device.rootId;
    state.path = [];
    clearListing('');
  }
  state.polls += 1;
  if (state.entries === null || state.polls % RELIST_EVERY_POLLS === 0) await listFolder(state.path);
}

$('new-code').addEventListener('click', newCode);
$('pair-another').addEventListener('click', () => {
  state.pairingAnother = true;
  // The code on screen was spent on the first pairing; none shows until the new one is here.
  $('code').textContent = '\u00a0';
  $('code-note').textContent = '';
  showPairing(TEXTS.pairAnother(state.deviceName));
  newCode();
});
$('cancel-pairing').addEventListener('click', async () => {
  state.pairingAnother = false;
  $('pairing').hidden = true;
  // The code on screen must not pair a computer in this one's place later.
  try { await api('DELETE', '/api/v1/session/pair-code'); } catch (_) { /* unreachable: it expires */ }
});
$('show-hidden').addEventListener('change', () => { if (state.entries) render(); });
$('close-preview').addEventListener('click', closePreview);
setInterval(tickCode, 1000);
setInterval(refresh, POLL_MS);
refresh();
