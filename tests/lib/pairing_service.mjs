// Starting the local pairing service for a test: on `port` (0: any free one),
// with its database under `dataHome`, never the user's.

import { spawn } from 'node:child_process';

/** {child, url}: the running service and the address it says it listens on. */
export function startPairingService(binary, { port = 0, dataHome }) {
  const child = spawn(binary, ['--port', String(port)], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const found = text.match(/listening on (http:\/\/\S+?)\/?\n/);
      if (found) resolve(found[1]);
    });
    child.once('exit', (code) => reject(new Error(`the service ended with ${code}`)));
  });
  return { child, url };
}
