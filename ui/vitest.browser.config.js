import { defineConfig } from 'vitest/config';

// Drives the built dist/ in Debian's Chromium; `npm run build` must run first.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.js'],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
