// What the browser tests of the pages share: a test page built from its sources (once for the
// whole run under the test runner, else into a temp folder), a static server for that folder on
// 127.0.0.1, and the switches that keep Debian's chromium from reaching anything outside the
// machine on its own.
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'vite';

import appConfig from '../../vite.config.js';

export const pagesRoot = fileURLToPath(new URL('../..', import.meta.url));
export const CHROMIUM_PATH = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

// The test pages, by name: each is built on its own, with the app's own build settings, so its
// chunks are the ones the app's build would make for it.
export const TEST_PAGES = {
  screens: 'test/screens.html',
  main: 'test/main.html',
  overlay: 'test/overlay.html',
  widgets: 'test/widgets.html',
};

// Set by the test runner (run-tests.js) to a folder holding every test page, built
// once for the whole run, one sub-folder a page.
export const PREBUILT_ENV = 'QUORVANE_TEST_PAGES_DIR';

// Builds the test page `name` into `outDir`.
export async function buildPageInto(name, outDir) {
  await build({
    ...appConfig,
    configFile: false,
    logLevel: 'warn',
    build: {
      ...appConfig.build,
      outDir,
      emptyOutDir: true,
      rollupOptions: {
        ...appConfig.build.rollupOptions,
        input: { [name]: join(pagesRoot, TEST_PAGES[name]) },
      },
    },
  });
}

// The test page `name` (a key of TEST_PAGES), ready to serve: `dir` is its folder and `remove()`
// drops it when done. Under the test runner the page built for the whole run is taken (and left in
// place for the other test files); a test file run on its own builds the page into a temp folder.
export async function buildTestPage(name) {
  if (!(name in TEST_PAGES)) throw new Error(`no test page named ${name}`);
  const prebuilt = process.env[PREBUILT_ENV];
  if (prebuilt && existsSync(join(prebuilt, name, TEST_PAGES[name]))) {
    return { dir: join(prebuilt, name), remove: async () => {} };
  }
  const dir = await mkdtemp(join(tmpdir(), `quorvane-${name}-`));
  await buildPageInto(name, dir);
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

// Serves the files below `root` on a free loopback port; resolves to the listening server.
export function serveFolder(root) {
  return new Promise((resolve) => {
    const server = createServer(async (req, res) => {
      const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
      try {
        const body = await readFile(join(root, path));
        res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
        res.end(body);
      } catch {
        res.writeHead(404);
        res.end();
      }
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

export const ICON_HOST = 'https://render.worldofwarcraft.com/';
// A 1 by 1 PNG; the browser decodes it whatever the address's extension says.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

// Keeps a browser context on the machine: the page's own origin is served, the icon host is
// answered with one pixel, and anything else is refused and its address pushed to `outside`.
export function keepOnMachine(context, origin, outside) {
  return context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    if (url.startsWith(ICON_HOST)) {
      return route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL });
    }
    outside.push(url);
    return route.abort();
  });
}
