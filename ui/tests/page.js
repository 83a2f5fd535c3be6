// Loads index.html into the jsdom document and starts a controller on it
// with a fake bridge, the way main.js does in the real page.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setImmediate } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { createController } from '../src/controller.js';
import { createFakeBridge } from './fake-bridge.js';

export const API_BASE_URL = 'http://127.0.0.1:8787';

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'index.html'), 'utf8');
const body = source.match(/<body>([\s\S]*)<\/body>/)[1].replace('%VITE_API_BASE_URL%', API_BASE_URL);

/** Lets every pending promise callback run. */
export const settle = () => setImmediate();

export const $ = (id) => document.getElementById(id);
export const isShown = (id) => {
  for (let node = $(id); node; node = node.parentElement) {
    if (node.classList.contains('hidden')) return false;
  }
  return true;
};

export function status(fields = {}) {
  return {
    phase: 'disconnected',
    desired: 'disconnected',
    actual: 'disconnected',
    configured: true,
    rootDir: '/home/user/Shared',
    keepAliveOnExit: false,
    ...fields,
  };
}

/** A Web Storage over a Map; `failing` makes every call throw, as a refused one does. */
export function memoryStorage(entries = {}, { failing = false } = {}) {
  const items = new Map(Object.entries(entries));
  const guard = () => {
    if (failing) throw new Error('SecurityError: storage is disabled');
  };
  return {
    items,
    getItem: (key) => (guard(), items.has(key) ? items.get(key) : null),
    setItem: (key, value) => (guard(), items.set(key, String(value))),
    removeItem: (key) => (guard(), items.delete(key)),
  };
}

/**
 * A fresh page. `bridge: null` leaves the bridge out; `initial` is the
 * bootstrap status to answer with (omit it to leave start-up pending);
 * `storage` is what the page keeps between runs.
 */
export async function openPage({ bridge = createFakeBridge(), initial, storage = memoryStorage() } = {}) {
  document.body.innerHTML = body;
  let current = bridge;
  const page = createController(document, () => current, { storage });
  const started = page.start();
  await settle();
  if (initial !== undefined) {
    bridge.pending('bootstrap_status').resolve(initial);
    await started;
  }
  return {
    page,
    bridge,
    storage,
    started,
    setBridge(next) {
      current = next;
    },
  };
}

export function click(id) {
  $(id).click();
  return settle();
}

/** Types like a user: one character at a time, each followed by an input event. */
export function type(id, text) {
  const input = $(id);
  for (const char of text) {
    input.value += char;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

export function setField(id, value) {
  $(id).value = value;
  $(id).dispatchEvent(new Event('input', { bubbles: true }));
}

export function card() {
  return {
    badge: $('statusBadge').textContent,
    badgeClass: [...$('statusBadge').classList].filter((c) => c !== 'status-badge').join(' '),
    text: $('statusText').textContent,
    detail: $('status').textContent,
  };
}

/** The footer buttons that are shown, each with "(disabled)" when it is. */
export function footer() {
  return ['connectNowBtn', 'disconnectBtn', 'changeFolderBtn', 'repairBtn', 'keepAliveOnExit']
    .filter(isShown)
    .map((id) => ($(id).disabled ? `${id} (disabled)` : id));
}
