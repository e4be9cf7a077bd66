// The screen test page (test/screens.html) built once per test file into a temp folder, served
// on 127.0.0.1, and opened in Debian's chromium with a scenario. Icon requests are answered by a
// route; any other request that would leave the machine is refused and remembered.
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';
import { build } from 'vite';

import appConfig from '../../vite.config.js';

export const pagesRoot = fileURLToPath(new URL('../..', import.meta.url));
export const ICON_HOST = 'https://render.worldofwarcraft.com/';
export const ARTIFACTS = join(pagesRoot, 'test-artifacts');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// A 1 by 1 PNG; the browser decodes it whatever the address's extension says.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

function serve(root) {
  return new Promise((done) => {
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
    server.listen(0, '127.0.0.1', () => done(server));
  });
}

// Starts everything a test file needs; `open(scenario, viewport)` gives a new page running the
// scenario, with `page.problems` collecting script errors.
export async function startScreens() {
  const outDir = await mkdtemp(join(tmpdir(), 'quorvane-screens-'));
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
        input: { screens: resolve(pagesRoot, 'test/screens.html') },
      },
    },
  });
  const server = await serve(outDir);
  const userDataDir = await mkdtemp(join(tmpdir(), 'quorvane-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1040, height: 720 },
  });
  const origin = `http://127.0.0.1:${server.address().port}/`;
  const outsideRequests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    if (url.startsWith(ICON_HOST)) {
      return route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL });
    }
    outsideRequests.push(url);
    return route.abort();
  });
  const blank = context.pages()[0];

  const open = async (scenario, viewport = { width: 1040, height: 720 }) => {
    const page = await context.newPage();
    await page.setViewportSize(viewport);
    page.problems = [];
    page.on('pageerror', (error) => page.problems.push(error.message));
    await page.addInitScript((value) => {
      globalThis.__scenario = value;
    }, scenario);
    await page.goto(`${origin}test/screens.html`);
    return page;
  };

  const screenshot = async (page, name) => {
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
  };

  const stop = async () => {
    await blank?.close().catch(() => {});
    await context.close();
    await new Promise((done) => server.close(done));
    for (const dir of [outDir, userDataDir]) await rm(dir, { recursive: true, force: true });
  };

  return { open, screenshot, stop, outsideRequests };
}

// The bridge's call log of the page, as {cmd, args} records.
export function calls(page, cmd) {
  return page.evaluate((name) => globalThis.fakeBridge.callsOf(name), cmd);
}
