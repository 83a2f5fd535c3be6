// Carries the page bridge's requests (src/shell/bridge/page_bridge.js) to the
// native side and its answers and events back, through WebView2's message
// channel. Injected with the page bridge at the start of the top document;
// the native side hears only the top document, and only from the page's
// origin.
(() => {
  'use strict';

  const REQUEST = 'zelvane-bridge-request';
  const DELIVERY = 'zelvane-bridge-delivery';
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;

  document.addEventListener(REQUEST, (event) => {
    if (typeof event.detail === 'string') channel.postMessage(event.detail);
  });

  // Each message is one JSON text: an answer or an event.
  channel.addEventListener('message', (event) => {
    if (typeof event.data === 'string') {
      document.dispatchEvent(new CustomEvent(DELIVERY, { detail: event.data }));
    }
  });
})();
