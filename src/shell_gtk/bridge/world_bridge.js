// Runs in the bridge's own script world, the only one that can post to the
// native side, and only in the embedded page's main frame. It relays the
// page's requests and delivers what the native side sends back.
(() => {
  'use strict';

  const REQUEST = 'zelvane-bridge-request';
  const DELIVERY = 'zelvane-bridge-delivery';
  const handler = window.webkit.messageHandlers.zelvane;

  function deliver(text) {
    document.dispatchEvent(new CustomEvent(DELIVERY, { detail: text }));
  }

  // The native side answers a request as the reply to its message.
  document.addEventListener(REQUEST, (event) => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage(event.detail).then(
      (answer) => {
        if (typeof answer === 'string') deliver(answer);
      },
      () => {},
    );
  });

  // The native side calls this with one JSON text: an event.
  globalThis.zelvaneBridgeWorld = Object.freeze({ deliver });
})();
