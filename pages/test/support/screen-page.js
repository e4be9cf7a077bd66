// The screen test page (test/screens.html) built once per test file into a temp folder, served
// on 127.0.0.1, and opened in Debian's chromium with a scenario. Icon requests are answered by a
// route; any other request that would leave the machine is refused and remembered.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from 'playwright-core';
import {
  buildTestPage,
  serveFolder,
  CHROMIUM_PATH,
  ICON_HOST,
  keepOnMachine,
  CHROMIUM_ARGS,
  pagesRoot,
} from './built-page.js';

export { pagesRoot };
export { ICON_HOST };
export const ARTIFACTS = join(pagesRoot, 'test-artifacts');

// Starts everything a test file needs; `open(scenario, viewport)` gives a new page running the
// scenario, with `page.problems` collecting script errors.
export async function startScreens() {
  const built = await buildTestPage('screens');
  const server = await serveFolder(built.dir);
  const userDataDir = await mkdtemp(join(tmpdir(), 'quorvane-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: ['--headless', ...CHROMIUM_ARGS],
    viewport: { width: 1040, height: 720 },
  });
  const origin = `http://127.0.0.1:${server.address().port}/`;
  const outsideRequests = [];
  await keepOnMachine(context, origin, outsideRequests);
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
    await built.remove();
    await rm(userDataDir, { recursive: true, force: true });
  };

  return { open, screenshot, stop, outsideRequests };
}

// The bridge's call log of the page, as {cmd, args} records.
export function calls(page, cmd) {
  return page.evaluate((name) => globalThis.fakeBridge.callsOf(name), cmd);
}
