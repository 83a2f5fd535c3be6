import { createController } from './controller.js';

// Reading localStorage itself throws where the page's origin may not store.
function pageStorage() {
  try {
    return window.localStorage;
  } catch (error) {
    console.warn('this page cannot keep anything between runs:', error);
    return null;
  }
}

// The desktop shell injects window.zelvaneBridge at document start; it is read
// at each use rather than captured here.
createController(document, () => window.zelvaneBridge, { storage: pageStorage() }).start();
