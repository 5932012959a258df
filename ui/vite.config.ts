/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';

// Relative asset paths: the page is served from the desktop shell's custom
// scheme and from the browser shell's loopback origin alike.
export default defineConfig({
  base: './',
  plugins: [react()],
  define: { __APP_VERSION__: JSON.stringify(JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version) },
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Keeps the smallest font subset inside the style sheet, as before.
    assetsInlineLimit: 4096,
    chunkSizeWarningLimit: 2048,
    reportCompressedSize: false,
    rolldownOptions: {
      treeshake: {
        // Views (the .tsx files of the areas, the shell and the building blocks) run nothing when
        // their module loads (no registration, no listener): a view that nothing draws stays out
        // of the bundle even when an area's index names it. Without this, each `memo()` or
        // `styled()` at a view's top level counts as work that must run, and every view an index
        // re-exports lands in the entry chunk.
        moduleSideEffects: [{ test: /\/src\/(?:features|shell|components)\/.+\.tsx$/, sideEffects: false }],
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Views import the whole toolkit; on a busy machine the first import alone takes seconds.
    testTimeout: 20000,
  },
});
