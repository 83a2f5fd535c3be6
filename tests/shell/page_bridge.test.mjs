// The page's bridge script on its own, in a bare script context with a
// document that only carries events: how events reach the page's listeners.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const SCRIPT = readFileSync(new URL('../../src/shell/bridge/page_bridge.js', import.meta.url), 'utf8')
  .replace('/* APP_INFO */', '{}');

/** A fresh page with the bridge installed; `send` delivers a native event. */
function loadBridge() {
  const document = new EventTarget();
  const window = {};
  vm.runInNewContext(SCRIPT, { document, window, crypto, CustomEvent, queueMicrotask, console });
  const send = (event, payload) => {
    const detail = JSON.stringify({ kind: 'event', event, payload: JSON.stringify(payload) });
    document.dispatchEvent(new CustomEvent('zelvane-bridge-delivery', { detail }));
  };
  return { bridge: window.zelvaneBridge, send };
}

test('an event that came before anyone listened reaches the first listener, before its await resumes', async () => {
  const { bridge, send } = loadBridge();
  send('connection-status', { phase: 'starting' });
  send('connection-status', { phase: 'disconnected' });
  send('other', { n: 1 });

  const first = [];
  await bridge.listen('connection-status', (status) => first.push(status.phase));
  assert.deepEqual(first, ['disconnected'], 'only the latest, once');

  const second = [];
  await bridge.listen('connection-status', (status) => second.push(status.phase));
  send('connection-status', { phase: 'connected' });
  assert.deepEqual(first, ['disconnected', 'connected']);
  assert.deepEqual(second, ['connected'], 'a later listener gets only what comes after it');
});

test('an event is kept again once every listener has gone', async () => {
  const { bridge, send } = loadBridge();
  const seen = [];
  const stop = await bridge.listen('connection-status', (status) => seen.push(status.phase));
  send('connection-status', { phase: 'connected' });
  stop();
  send('connection-status', { phase: 'error' });
  assert.deepEqual(seen, ['connected']);

  const next = [];
  await bridge.listen('connection-status', (status) => next.push(status.phase));
  assert.deepEqual(next, ['error']);
});

test('a listener that throws does not keep the others from the event', async () => {
  const { bridge, send } = loadBridge();
  const seen = [];
  const quiet = console.error;
  console.error = () => {};
  try {
    await bridge.listen('connection-status', () => {
      throw new Error('broken listener');
    });
    await bridge.listen('connection-status', (status) => seen.push(status.phase));
    send('connection-status', { phase: 'connected' });
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(seen, ['connected']);
});
