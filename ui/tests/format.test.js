import { describe, expect, test } from 'vitest';
import {
  blamesServiceAddress,
  formatPairCode,
  isStepValid,
  normalizePairCode,
  shortenFolder,
  statusDetail,
} from '../src/controller.js';

describe('pair code', () => {
  test.each([
    ['abcdefgh', 'ABCDEFGH', 'ABCD-EFGH'],
    ['ab cd-ef gh', 'ABCDEFGH', 'ABCD-EFGH'],
    ['abcd-efgh-1234', 'ABCDEFGH', 'ABCD-EFGH'],
    ['ABCD-EFGH9', 'ABCDEFGH', 'ABCD-EFGH'],
    ['abcd', 'ABCD', 'ABCD'],
    ['abcd-', 'ABCD', 'ABCD'],
    ['abcde', 'ABCDE', 'ABCD-E'],
    ['äb_1ç2·3é', 'B123', 'B123'],
    ['', '', ''],
  ])('%j normalises to %j and shows as %j', (typed, normalised, shown) => {
    expect(normalizePairCode(typed)).toBe(normalised);
    expect(formatPairCode(typed)).toBe(shown);
  });
});

describe('shortenFolder', () => {
  const path = (length) => `/${'d'.repeat(length - 6)}/tail`;

  test.each([
    ['', '-'],
    [path(42), path(42)],
    [path(43), `...${path(43).slice(-39)}`],
    [path(50), `...${path(50).slice(-39)}`],
  ])('%j shows as %j', (folder, shown) => {
    expect(shortenFolder(folder)).toBe(shown);
    expect(shown.length).toBeLessThanOrEqual(42);
  });
});

describe('isStepValid', () => {
  const good = { pairCode: 'ABCD-EFGH', rootDir: '/srv/share', apiBaseUrl: 'http://127.0.0.1:8787' };

  test.each([
    [0, good, true],
    [0, { ...good, pairCode: 'ABCD-EFG' }, false],
    [1, good, true],
    [1, { ...good, rootDir: ' \t ' }, false],
    [2, good, true],
    [2, { ...good, apiBaseUrl: '   ' }, false],
    [2, { ...good, pairCode: 'abc' }, false],
    [2, { ...good, rootDir: '' }, false],
    [3, good, false],
    [-1, good, false],
  ])('step %i with %j is %s', (step, fields, valid) => {
    expect(isStepValid(step, fields)).toBe(valid);
  });
});

test.each([
  [{ reason: 'start_failed', error: 'timed out' }, 'start_failed | timed out'],
  [{ reason: '', error: 'timed out' }, 'timed out'],
  [{ reason: 'user_disconnect', error: null }, 'user_disconnect'],
  [{}, ''],
])('status detail of %j is %j', (status, detail) => {
  expect(statusDetail(status)).toBe(detail);
});

test.each([
  ['Pairing failed: The pairing service at http://127.0.0.1:9999 cannot be reached.', true],
  ['Pairing failed: The service address ftp://host is not an http or https URL.', true],
  ['Pairing failed: The pairing code has expired; get a new one in the browser.', false],
  ['Pairing failed: The folder /home/user/Shard does not exist.', false],
  ['Pairing failed: The pairing service refused the request (HTTP 500).', false],
  ['Missing required fields', false],
])('%j sends the user to the service address: %s', (failure, blames) => {
  expect(blamesServiceAddress(failure)).toBe(blames);
});
