'use strict';
// The browser side of pairing: get a code, wait for the computer, then browse its shared folder.
// Everything from the computer is shown with textContent, never parsed as HTML.

const POLL_MS = 2000;
const $ = (id) => document.getElementById(id);

let currentPath = '';
let listedDevice = null;  // deviceId whose folder is on screen
let codeExpiresAt = 0;

async function api(method, url) {
  const init = { method, credentials: 'same-origin', headers: {} };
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
  $('code').textContent = code;
  codeExpiresAt = Date.now() + seconds * 1000;
  tickCode();
}

function tickCode() {
  const left = Math.max(0, Math.round((codeExpiresAt - Date.now()) / 1000));
  $('code-note').textContent = left > 0
    ? `Valid for ${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}, once.`
    : 'This code has expired. Get a new one.';
}

async function newCode() {
  const { status, body } = await api('POST', '/api/v1/session/pair-code');
  if (status !== 201) return showError((body && body.message) || 'Cannot get a pairing code.');
  showCode(body.code, body.expiresInSeconds);
}

async function refresh() {
  let answer;
  try {
    answer = await api('GET', '/api/v1/session');
  } catch (_) {
    return showError('The pairing service is not reachable.');
  }
  showError('');
  const { status, body } = answer;
  if (status === 401) {
    $('pairing').hidden = false;
    $('browser').hidden = true;
    return newCode();
  }
  if (!body.device) {
    $('pairing').hidden = false;
    $('browser').hidden = true;
    if (body.pairCode) showCode(body.pairCode.code, body.pairCode.expiresInSeconds);
    else if (!$('code').textContent.trim()) return newCode();
    return;
  }
  $('pairing').hidden = true;
  $('browser').hidden = false;
  const device = body.device;
  const place = device.rootName ? ` is sharing “${device.rootName}”` : '';
  $('device-line').textContent = device.connected
    ? `${device.name}${place}.`
    : `${device.name} is offline; waiting for it to connect.`;
  if (!device.connected) {
    listedDevice = null;
  } else if (listedDevice !== device.deviceId) {
    listedDevice = device.deviceId;
    openFolder('');
  }
}

function joinPath(folder, name) { return folder ? `${folder}/${name}` : name; }

function humanSize(bytes) {
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
  return `${unit ? value.toFixed(1) : value} ${units[unit]}`;
}

function folderButton(label, path) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'link';
  button.textContent = label;
  button.addEventListener('click', () => openFolder(path));
  return button;
}

function renderCrumbs() {
  const nav = $('crumbs');
  nav.replaceChildren(folderButton('Shared folder', ''));
  let path = '';
  for (const part of currentPath.split('/').filter(Boolean)) {
    path = joinPath(path, part);
    nav.append(' / ', folderButton(part, path));
  }
}

function renderEntries(entries) {
  const rows = entries.map((entry) => {
    const row = document.createElement('tr');
    const name = document.createElement('td');
    const size = document.createElement('td');
    const modified = document.createElement('td');
    size.className = 'size';
    const path = joinPath(currentPath, entry.name);
    if (entry.type === 'folder') {
      name.append(folderButton(`${entry.name}/`, path));
    } else {
      const link = document.createElement('a');
      link.href = `/api/v1/session/file?path=${encodeURIComponent(path)}`;
      link.download = entry.name;
      link.textContent = entry.name;
      name.append(link);
      size.textContent = humanSize(entry.size || 0);
    }
    modified.textContent = new Date(entry.modified * 1000).toLocaleString();
    row.append(name, size, modified);
    return row;
  });
  document.querySelector('#entries tbody').replaceChildren(...rows);
  $('folder-message').textContent = entries.length ? '' : 'This folder is empty.';
}

async function openFolder(path) {
  const { status, body } = await api('GET', `/api/v1/session/files?path=${encodeURIComponent(path)}`);
  if (status !== 200) {
    $('folder-message').textContent = (body && body.message) || 'The folder cannot be listed.';
    return;
  }
  currentPath = path;
  renderCrumbs();
  renderEntries(body.entries);
}

$('new-code').addEventListener('click', newCode);
setInterval(tickCode, 1000);
setInterval(refresh, POLL_MS);
refresh();
