// A small W3C WebDriver client: just the commands the window tests use, over
// fetch, with errors carrying the driver's own message.

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error || `HTTP ${status}`}: ${message}`);
    this.name = 'WebDriverError';
    this.error = error;
  }
}

async function request(baseUrl, method, path, body, signal) {
  const response = await fetch(`${baseUrl}${path}`, {
    method,
    signal,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const reply = text ? JSON.parse(text) : {};
  const value = reply.value ?? null;
  if (!response.ok || (value && typeof value === 'object' && 'error' in value)) {
    throw new WebDriverError(response.status, value?.error, value?.message ?? text);
  }
  return value;
}

/** Whether the driver at `baseUrl` answers and is ready for a session. */
export async function driverIsReady(baseUrl) {
  try {
    const status = await request(baseUrl, 'GET', '/status');
    return status?.ready !== false;
  } catch {
    return false;
  }
}

export class WebDriverSession {
  constructor(baseUrl, id, capabilities) {
    this.baseUrl = baseUrl;
    this.id = id;
    this.capabilities = capabilities;
  }

  /**
   * Opens a session; `capabilities` become alwaysMatch. Gives up after
   * `limitMs`: a browser that ends before it opens a window is never noticed
   * by the driver, which would wait for it far longer.
   */
  static async create(baseUrl, capabilities, limitMs = 90_000) {
    const value = await request(baseUrl, 'POST', '/session', {
      capabilities: { alwaysMatch: capabilities },
    }, AbortSignal.timeout(limitMs));
    return new WebDriverSession(baseUrl, value.sessionId, value.capabilities);
  }

  command(method, path, body) {
    return request(this.baseUrl, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.command('GET', '/url');
  }

  title() {
    return this.command('GET', '/title');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  /** Runs `script` (a function body) in the page; resolves with its return value. */
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /** Like execute, but the script may return a promise, which is awaited. */
  executeAsync(script, ...args) {
    const body = `const done = arguments[arguments.length - 1];
      Promise.resolve((async () => { ${script} })(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;
    return this.command('POST', '/execute/async', { script: body, args }).then((outcome) => {
      if (!outcome.ok) throw new Error(`page script failed: ${outcome.error}`);
      return outcome.value;
    });
  }

  setTimeouts(timeouts) {
    return this.command('POST', '/timeouts', timeouts);
  }

  /** The view as PNG bytes. */
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  async findElement(css) {
    const element = await this.command('POST', '/element', { using: 'css selector', value: css });
    return Object.values(element)[0];
  }

  click(css) {
    return this.findElement(css).then((id) => this.command('POST', `/element/${id}/click`, {}));
  }

  /** Closes the current window (the application sees its window close). */
  closeWindow() {
    return this.command('DELETE', '/window');
  }

  delete() {
    return request(this.baseUrl, 'DELETE', `/session/${this.id}`);
  }
}
