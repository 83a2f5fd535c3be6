// window.zelvaneBridge, the page's only way to the native side. Injected at
// document start into the embedded page's main frame.
//
// It cannot post to the native side itself: only the bridge's own script world
// can. Requests go there, and answers and events come back, as DOM events on
// the document carrying JSON text.
(() => {
  'use strict';

  const REQUEST = 'zelvane-bridge-request';
  const DELIVERY = 'zelvane-bridge-delivery';
  const APP_INFO = Object.freeze(/* APP_INFO */);

  const pending = new Map();
  const listeners = new Map();
  // The latest payload of each event that came while nothing listened for it,
  // kept for the first listener: the native side sends the state it last
  // reported as the page loads, before the page's script can subscribe.
  const unheard = new Map();
  // Unique to this document: an answer meant for the page before a reload
  // must not settle a request of this one.
  const idPrefix = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
  let sent = 0;

  function send(message) {
    return new Promise((resolve, reject) => {
      const id = `${idPrefix}:${++sent}`;
      let text;
      try {
        text = JSON.stringify({ ...message, id });
      } catch (error) {
        reject(`arguments cannot be sent: ${error.message}`);
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(REQUEST, { detail: text }));
    });
  }

  function settle(answer) {
    const request = pending.get(answer.id);
    if (!request) return;
    pending.delete(answer.id);
    if (answer.ok) request.resolve(JSON.parse(answer.value));
    else request.reject(answer.error);
  }

  function call(handler, payload) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }

  function dispatch(delivery) {
    const handlers = listeners.get(delivery.event);
    if (!handlers || handlers.size === 0) {
      unheard.set(delivery.event, delivery.payload);
      return;
    }
    const payload = JSON.parse(delivery.payload);
    for (const handler of [...handlers]) call(handler, payload);
  }

  document.addEventListener(DELIVERY, (event) => {
    if (typeof event.detail !== 'string') return;
    const delivery = JSON.parse(event.detail);
    if (delivery.kind === 'event') dispatch(delivery);
    else if (delivery.kind === 'answer') settle(delivery);
  });

  const bridge = {
    invoke(command, args = {}) {
      if (typeof command !== 'string') return Promise.reject('command name must be a string');
      return send({ kind: 'invoke', command, args });
    },
    listen(event, handler) {
      if (typeof event !== 'string' || typeof handler !== 'function') {
        return Promise.reject('listen needs an event name and a handler function');
      }
      if (!listeners.has(event)) listeners.set(event, new Set());
      // Each subscription is its own, even for the same handler twice.
      const subscription = (payload) => handler(payload);
      listeners.get(event).add(subscription);
      if (unheard.has(event)) {
        const payload = JSON.parse(unheard.get(event));
        unheard.delete(event);
        // Before the caller's await of this subscription resumes.
        queueMicrotask(() => call(subscription, payload));
      }
      return Promise.resolve(() => {
        listeners.get(event)?.delete(subscription);
      });
    },
    openDialog(options = {}) {
      return send({ kind: 'dialog', options });
    },
    appInfo() {
      return Promise.resolve({ ...APP_INFO });
    },
  };

  Object.defineProperty(window, 'zelvaneBridge', { value: Object.freeze(bridge), enumerable: true });
})();
