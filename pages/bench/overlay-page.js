// The overlay page built for the tests, served on 127.0.0.1 and opened in headless chromium with
// every request elsewhere refused, for the overlay benchmarks. `run(page, origin)` does the timing;
// everything is closed and removed afterwards, whatever it throws.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

import {
  buildTestPage,
  CHROMIUM_ARGS,
  CHROMIUM_PATH,
  serveFolder,
} from '../test/support/built-page.js';

export async function withOverlayPage(run) {
  const userDataDir = await mkdtemp(join(tmpdir(), 'quorvane-bench-chromium-'));
  const built = await buildTestPage('overlay');
  const server = await serveFolder(built.dir);
  const origin = `http://127.0.0.1:${server.address().port}/`;
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: ['--headless', ...CHROMIUM_ARGS],
    viewport: { width: 540, height: 720 },
  });
  try {
    await context.route('**/*', (route) =>
      route.request().url().startsWith(origin) ? route.continue() : route.abort(),
    );
    const page = context.pages()[0] ?? (await context.newPage());
    await run(page, origin);
  } finally {
    await context.close();
    server.close();
    await built.remove();
    await rm(userDataDir, { recursive: true, force: true });
  }
}
