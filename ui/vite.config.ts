import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The page is embedded in the executable: no inlined assets, one stylesheet,
// no dynamic imports, hashed names under /assets.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
