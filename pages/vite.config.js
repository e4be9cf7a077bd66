import { basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import preact from '@preact/preset-vite';
import { defineConfig } from 'vite';

const root = fileURLToPath(new URL('.', import.meta.url));

// The font files keep the names the pages and the asset table know them by.
const FONT_NAMES = {
  'rubik-latin-wght-normal.woff2': 'Rubik-latin',
  'rubik-latin-ext-wght-normal.woff2': 'Rubik-latin-ext',
  'inter-latin-500-normal.woff2': 'Inter-Medium-latin',
};

function assetFileName(asset) {
  const source = asset.names?.[0] ?? asset.name ?? '';
  const font = FONT_NAMES[basename(source)];
  return font ? `assets/${font}-[hash][extname]` : 'assets/[name]-[hash][extname]';
}

// Everything both windows share (the client, the widgets, the shared sheet and the page
// library) goes into one chunk, so each window's own chunk holds only its screens. The item-icon
// table and the provider marks stay with the pages that load them: the main window starts with
// the shared chunk, and neither belongs in its start-up scripts.
const OWN_CHUNK = [
  '/item-icons.js',
  '/provider-logo.jsx',
  '/chatgpt-logo-white.svg',
  '/chatgpt-logo-black.svg',
];

function sharedChunk(id) {
  if (id.includes('/node_modules/preact/')) return 'suggestions';
  if (id.startsWith(resolve(root, 'shared')) && !OWN_CHUNK.some((name) => id.endsWith(name))) {
    return 'suggestions';
  }
  return undefined;
}

export default defineConfig({
  root,
  base: '/',
  plugins: [preact()],
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    // Every asset stays a file of its own: the native side serves them by path and the policy
    // allows scripts only from the app's own origin.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(root, 'index.html'),
        overlay: resolve(root, 'overlay.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: assetFileName,
        manualChunks: sharedChunk,
      },
    },
  },
});
