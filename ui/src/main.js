import { createController } from './controller.js';

// The desktop shell injects window.zelvaneBridge at document start; it is read
// at each use rather than captured here.
createController(document, () => window.zelvaneBridge).start();
