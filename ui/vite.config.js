import { fileURLToPath } from 'node:url';
import { defineConfig, loadEnv } from 'vite';

const root = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig(({ mode }) => {
  // index.html takes the value as-is into an attribute, so refuse anything
  // that would need escaping there.
  const apiBaseUrl = loadEnv(mode, root, 'VITE_').VITE_API_BASE_URL;
  if (!apiBaseUrl || /["'<>&\s]/.test(apiBaseUrl)) {
    throw new Error(`VITE_API_BASE_URL must be a plain URL, got ${JSON.stringify(apiBaseUrl)}`);
  }

  return {
    root,
    // Relative asset URLs: the shell serves the page from its own scheme.
    base: './',
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      // One entry and no dynamic imports: the preload helper would be dead code.
      modulePreload: { polyfill: false },
    },
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.js'],
      exclude: ['tests/browser/**', 'node_modules/**'],
    },
  };
});
