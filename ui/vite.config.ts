/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';

/**
 * The code the first frame runs, in two files instead of one per shared piece (well over a
 * hundred, each a fetch, a module record and a preload link of its own, which cost the page more
 * than their bytes): the entry's, with what the entry imports itself (the bridge and the page storage's
 * restore), and `workbench`, what the entry's own lazy imports (the start of the workbench, the
 * crash intake) import in turn, as the bundle links them (what a barrel file re-exports and
 * nothing at start uses stays out). The two stay apart: the workbench's stores read the page
 * storage as their modules run, so their file must not run before the entry has restored it.
 * What loads on first use keeps its own files.
 */
function firstPaintChunks() {
  const boot = new Set<string>();
  const starts = new Set<string>();
  const plugin: Plugin = {
    name: 'brevane-first-paint-chunks',
    apply: 'build',
    buildEnd() {
      boot.clear();
      starts.clear();
      const stack = [...this.getModuleIds()].filter((id) => this.getModuleInfo(id)?.isEntry);
      const lazy: string[] = [];
      while (stack.length > 0) {
        const id = stack.pop()!;
        const info = this.getModuleInfo(id);
        if (boot.has(id) || !info) continue;
        if (!info.isEntry) boot.add(id);
        stack.push(...info.importedIds);
        lazy.push(...info.dynamicallyImportedIds);
      }
      for (const id of lazy) if (!boot.has(id)) starts.add(id);
    },
  };
  // The page names the files its entry imports on its own (`import()` after the page storage's
  // restore): the browser fetches and compiles them while the restore is under way, instead of
  // after it. A preload runs nothing, so the stores still read the restored storage.
  const preloadTags: Plugin = {
    name: 'brevane-first-paint-preload',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const entry = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry);
        if (entry?.type !== 'chunk') return [];
        // What the page loads at once: the entry and what it imports, each of its files in turn.
        const loaded = new Set<string>();
        const lazy: string[] = [];
        const atOnce = [entry.fileName];
        while (atOnce.length > 0) {
          const name = atOnce.pop()!;
          const chunk = bundle[name];
          if (loaded.has(name) || chunk?.type !== 'chunk') continue;
          loaded.add(name);
          atOnce.push(...chunk.imports);
          lazy.push(...chunk.dynamicImports);
        }
        const wanted: string[] = [];
        const stack = lazy;
        while (stack.length > 0) {
          const name = stack.shift()!;
          if (loaded.has(name)) continue;
          loaded.add(name);
          const chunk = bundle[name];
          if (chunk?.type !== 'chunk') continue;
          wanted.push(name);
          stack.push(...chunk.imports);
        }
        const tags = wanted.map((name) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `./${name}` } as Record<string, string | boolean>,
          injectTo: 'head' as const,
        }));
        // The text face of the first screen: without this the browser asks for it only once the
        // first layout finds text in it, and lays the screen out again when it arrives. Fonts are
        // fetched without credentials, hence `crossorigin`, or the preload goes unused.
        const font = Object.values(bundle).find((a) => a.type === 'asset' && /(^|\/)inter-latin-wght-normal-[^/]*\.woff2$/.test(a.fileName));
        if (font) tags.unshift({ tag: 'link', attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: `./${font.fileName}` }, injectTo: 'head' });
        return tags;
      },
    },
  };
  const groups = [
    // The entry's file, under the entry's name.
    { name: 'index', test: (id: string) => boot.has(id), priority: 2 },
    // The lazy imports themselves, with what they import (the group's default).
    { name: 'workbench', test: (id: string) => starts.has(id), priority: 1 },
  ];
  return { plugins: [plugin, preloadTags], groups };
}

const firstPaint = firstPaintChunks();

/**
 * The picture of the workbench's frame (src/app/bootFrame.html, kept in step with the components
 * by its test) put into the page beside the root, so the first frame drawn is the workbench's
 * frame instead of an empty page while the code loads and runs. Inert and hidden from assistive
 * technology: it is a picture, and nothing in it takes a click.
 */
function bootFrame(): Plugin {
  return {
    name: 'brevane-boot-frame',
    transformIndexHtml(html) {
      const frame = readFileSync(new URL('./src/app/bootFrame.html', import.meta.url), 'utf8').trim();
      const root = '<div id="root"></div>';
      if (!html.includes(root)) throw new Error('index.html has no empty root element for the boot frame to sit beside');
      return html.replace(root, `<div id="boot-frame" aria-hidden="true" inert>${frame}</div>\n    ${root}`);
    },
  };
}

// Test files that must share Node's realm (see the test projects below).
const hostRealm = [
  'src/platform/browserShell.test.ts',
  'src/features/requests/connections.test.ts',
  'src/features/requests/model/jsonBytes.test.ts',
];

// Relative asset paths: the page is served from the desktop shell's custom
// scheme and from the browser shell's loopback origin alike.
export default defineConfig({
  base: './',
  plugins: [react(), ...firstPaint.plugins, bootFrame()],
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
        // An area's index file only names what the area offers others (no registration, no
        // listener: that is its register file's work): naming it brings only what is used of it,
        // and not, through the group of the first frame's files, everything it names.
        moduleSideEffects: [
          { test: /\/src\/(?:features|shell|components)\/.+\.tsx$/, sideEffects: false },
          { test: /\/src\/features\/[^/]+\/index\.ts$/, sideEffects: false },
        ],
      },
      output: { codeSplitting: { groups: firstPaint.groups } },
    },
  },
  test: {
    environment: 'happy-dom',
    restoreMocks: true,
    setupFiles: ['src/test/waits.ts'],
    // Only a guard against a test that hangs: views import the whole toolkit,
    // and in CI the suite runs at a low priority beside the end-to-end files
    // on two cores, where a view test that types and clicks through a dialog
    // has taken over 20 s of wall time while using a fraction of it.
    testTimeout: 60000,
    projects: [
      // Each file in a fresh context of a worker that stays, not a fresh
      // process: a process loaded Vitest, the DOM and the toolkit anew for
      // every file, half the suite's CPU. The files are as apart as before.
      { extends: true, test: { name: 'page', include: ['src/**/*.test.{ts,tsx}'], exclude: hostRealm, pool: 'vmForks' } },
      // Files whose values cross from Node's own classes into the page's (a
      // socket's binary frames, fetch's errors, TextEncoder's bytes): in a
      // context of its own the page's ArrayBuffer, Uint8Array and Error are
      // other classes than Node's, which no browser shows.
      { extends: true, test: { name: 'node-realm', include: hostRealm } },
    ],
  },
});
