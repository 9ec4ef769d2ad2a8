import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build stamp's "YYYY-MM-DD commit": the UTC date of the build and the
// short commit of the checkout. A build outside a git checkout (or without
// git installed) still works and says "unknown".
function buildInfo(): string {
  const date = new Date().toISOString().slice(0, 10);
  let commit = 'unknown';
  try {
    commit =
      execFileSync('git', ['rev-parse', '--short', 'HEAD'], {
        cwd: fileURLToPath(new URL('.', import.meta.url)),
        stdio: ['ignore', 'pipe', 'ignore'],
        encoding: 'utf8',
      }).trim() || commit;
  } catch {
    // keep "unknown"
  }
  return `${date} ${commit}`;
}

// The page is embedded in the executable: no inlined assets, one stylesheet,
// no dynamic imports, hashed names under /assets.
// Page tests that change the process's time zone.
const TIME_ZONE_TESTS = ['src/features/review/capture-dates.test.ts'];

export default defineConfig({
  plugins: [react()],
  base: '/',
  define: {
    __BUILD_INFO__: JSON.stringify(buildInfo()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        // The one stylesheet is named after the page like the script is.
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Time limits bound hangs, not speed: a machine many times busier than
    // usual still passes (the setup file does the same for waitFor).
    testTimeout: 60_000,
    hookTimeout: 60_000,
    setupFiles: ['./vitest.setup.ts'],
    // Lets the stylesheet test read the stylesheets' source texts.
    css: { include: [/\/src\/.*\.css/] },
    // Worker threads start faster than processes; a file that sets the time
    // zone (TZ, which Node reads per process) runs in a process of its own.
    projects: [
      {
        extends: true,
        test: { name: 'page', include: ['src/**/*.test.{ts,tsx}'], exclude: TIME_ZONE_TESTS, pool: 'threads' },
      },
      { extends: true, test: { name: 'time zones', include: TIME_ZONE_TESTS, pool: 'forks' } },
      // The page's calls held against the back end's table through the
      // built kelvra-bridge (KELVRA_BRIDGE): a process of its own.
      { extends: true, test: { name: 'contract', include: ['contract/**/*.test.ts'], pool: 'forks' } },
    ],
  },
});
