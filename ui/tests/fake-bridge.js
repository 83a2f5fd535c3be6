// A stand-in for the bridge the desktop shell injects: it records every call
// and leaves each reply to the test, which resolves or rejects it by hand.

export function createFakeBridge() {
  const requests = []; // { command, args, resolve, reject, settled }
  const dialogs = []; // { options, resolve, reject, settled }
  const listeners = new Map();

  function pendingEntry(command, resolve, reject) {
    const entry = { command, settled: false };
    entry.resolve = (value) => {
      entry.settled = true;
      resolve(value);
    };
    entry.reject = (reason) => {
      entry.settled = true;
      reject(reason);
    };
    return entry;
  }

  const bridge = {
    requests,
    dialogs,
    listenRejection: null,

    invoke(command, args) {
      return new Promise((resolve, reject) => {
        requests.push(Object.assign(pendingEntry(command, resolve, reject), { args }));
      });
    },

    async listen(event, handler) {
      if (bridge.listenRejection !== null) throw bridge.listenRejection;
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },

    openDialog(options) {
      return new Promise((resolve, reject) => {
        dialogs.push(Object.assign(pendingEntry('dialog', resolve, reject), { options }));
      });
    },

    async appInfo() {
      return { name: 'Zelvane', version: '0.1.0', shellVersion: 'fake' };
    },

    /** Delivers a "connection-status" style event to the page's handler. */
    emit(event, payload) {
      const handler = listeners.get(event);
      if (!handler) throw new Error(`page is not listening to ${event}`);
      handler(payload);
    },

    /** The oldest unanswered request for `command`. */
    pending(command) {
      const entry = requests.find((r) => r.command === command && !r.settled);
      if (!entry) throw new Error(`no pending "${command}" request; sent: ${bridge.sent().join(', ')}`);
      return entry;
    },

    pendingDialog() {
      const entry = dialogs.find((d) => !d.settled);
      if (!entry) throw new Error('no open dialog');
      return entry;
    },

    sent() {
      return requests.map((r) => r.command);
    },
  };
  return bridge;
}
