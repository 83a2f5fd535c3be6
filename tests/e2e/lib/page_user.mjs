// What a user does with the page: reads the status card, types, clicks, and
// answers the folder dialog with the keyboard (through xdotool on the test's
// own display).

import { execFileSync } from 'node:child_process';

import { waitFor } from './desktop.mjs';

const STARTING_TEXTS = new Set(['Preparing setup\u2026', 'Loading saved state...']);

export class PageUser {
  constructor(session, display) {
    this.session = session;
    this.display = display;
  }

  read(script, ...args) {
    return this.session.execute(script, ...args);
  }

  text(id) {
    return this.read('return document.getElementById(arguments[0]).textContent', id);
  }

  value(id) {
    return this.read('return document.getElementById(arguments[0]).value', id);
  }

  attribute(id, name) {
    return this.read('return document.getElementById(arguments[0]).getAttribute(arguments[1])', id, name);
  }

  isChecked(id) {
    return this.read('return document.getElementById(arguments[0]).checked', id);
  }

  /** Whether the element and all its ancestors are free of the `hidden` class. */
  isShown(id) {
    return this.read('return document.getElementById(arguments[0]).closest(".hidden") === null', id);
  }

  statusText() {
    return this.text('statusText');
  }

  badge() {
    return this.text('statusBadge');
  }

  async waitForFirstStatus() {
    return waitFor('the first status', async () => {
      const text = await this.statusText();
      return !STARTING_TEXTS.has(text) && text;
    }, 30_000);
  }

  waitForStatus(expected, limitMs = 20_000, pauseMs = 50) {
    return waitFor(`status "${expected}"`, async () => (await this.statusText()) === expected, limitMs, pauseMs);
  }

  async type(id, text) {
    const element = await this.session.findElement(`#${id}`);
    await this.session.command('POST', `/element/${element}/value`, { text });
  }

  async click(id) {
    const element = await this.session.findElement(`#${id}`);
    await this.session.command('POST', `/element/${element}/click`, {});
  }

  async clear(id) {
    const element = await this.session.findElement(`#${id}`);
    await this.session.command('POST', `/element/${element}/clear`, {});
  }

  /** Keeps every text the status line shows from now on, for recordedStatusTexts(). */
  recordStatusTexts() {
    return this.read(`
      const line = document.getElementById('statusText');
      window.seenStatusTexts = [line.textContent];
      new MutationObserver(() => window.seenStatusTexts.push(line.textContent))
        .observe(line, { childList: true, characterData: true, subtree: true });`);
  }

  recordedStatusTexts() {
    return this.read('return window.seenStatusTexts');
  }

  xdotool(...args) {
    return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' });
  }

  /** The id of the focused element; "(body)" when the page has lost focus, "(outside)" when the page is not focused. */
  focused() {
    return this.read(`
      if (!document.hasFocus()) return '(outside)';
      const element = document.activeElement;
      if (!element || element === document.body) return '(body)';
      return element.id || element.tagName.toLowerCase();`);
  }

  /** Gives the window of process `pid` the keyboard, as a click on it would. */
  async focusWindow(pid) {
    const window = await waitFor('the window', () => {
      try {
        return this.xdotool('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Zelvane$')
          .trim()
          .split('\n')[0];
      } catch {
        return '';
      }
    });
    this.xdotool('windowfocus', '--sync', window);
  }

  /** Real key presses on the display, e.g. keys('Tab', 'Return'). */
  keys(...names) {
    for (const name of names) this.xdotool('key', '--clearmodifiers', name);
  }

  /** Real typing on the display. */
  typeKeys(text) {
    this.xdotool('type', '--delay', '15', text);
  }

  dialogWindow(title) {
    try {
      return this.xdotool('search', '--name', `^${title}$`).trim().split('\n')[0];
    } catch {
      return '';
    }
  }

  /** Opens the folder dialog with `buttonId` and picks `folder` by typing its path. */
  async chooseFolder(buttonId, title, folder) {
    await this.click(buttonId);
    const dialog = await waitFor(`the dialog "${title}"`, () => this.dialogWindow(title));
    this.xdotool('windowfocus', '--sync', dialog);
    this.xdotool('key', '--clearmodifiers', 'ctrl+l');
    this.xdotool('type', '--delay', '15', `${folder}/`);
    this.xdotool('key', 'Return');
    await waitFor('the dialog to close', () => !this.dialogWindow(title));
  }
}
