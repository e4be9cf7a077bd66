// The main window's pages in Debian's chromium with the fake bridge: the test page is built once
// per test file into a temp folder, served on 127.0.0.1, and each case opens a tab with a
// scenario of replies. Icon requests are answered here; any other outside request is refused and
// remembered, so a test can check that nothing left the machine.
import { mkdir } from 'node:fs/promises';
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

export const ARTIFACTS = join(pagesRoot, 'test-artifacts');
export { ICON_HOST };
export const SIZES = {
  large: { width: 1040, height: 720 },
  small: { width: 880, height: 620 },
};

const CLOCK_START = Date.parse('2026-06-01T12:00:00Z');
const NOW = () => Math.floor(Date.now() / 1000);

export function character(fields = {}) {
  return {
    key: 'eu:realm:doran',
    name: 'Doran',
    level: 34,
    class: 'PALADIN',
    race: 'Dwarf',
    sex: 2,
    faction: 'Alliance',
    guild: null,
    zone: 'Wetlands',
    subzone: null,
    money: 410790,
    xp: 0,
    xpMax: 0,
    rested: 0,
    hardcore: false,
    played: 0,
    savedAt: NOW() - 30,
    sections: [],
    itemLevel: null,
    professions: [],
    quests: [],
    bagSlots: null,
    ...fields,
  };
}

// A character sheet with nothing on it beyond `summary`.
export function emptySheet(summary = null, fields = {}) {
  return {
    summary,
    gear: [],
    itemLevel: null,
    bags: [],
    bank: null,
    mail: null,
    quests: [],
    professions: [],
    reputation: [],
    ...fields,
  };
}

export function addon(id, name, fields = {}) {
  const { available = true, installed = false, version = null, updateFailed = false } = fields;
  return { updateFailed, id, name, available, installed, version };
}

export const ADDONS = [
  addon('quorvane', 'Quorvane Collector', { installed: true, version: '1.2.0' }),
  addon('zelvik', 'Zelvik', { installed: true, version: '3.1' }),
  addon('quorvane-search', 'Quorvane Search'),
  addon('tallowmark', 'Tallowmark', { available: false }),
];

export const SETTINGS = {
  hotkey: 'CommandOrControl+Shift+Space',
  wowPath: '/games/wow',
  onboarded: true,
  selectedCharacter: null,
  aiProvider: null,
  models: {},
  planNoticeSeen: false,
  addons: ['quorvane', 'zelvik', 'quorvane-search'],
  shareSightings: true,
  sightingsChoiceSeen: true,
};

export const SIGNED_IN = { signedIn: true, email: 'ada@example.org', battletag: 'Ada#1234' };
export const SIGNED_OUT = { signedIn: false, email: null, battletag: null };

// A set-up, signed-in user with two characters from the character add-on.
export function scenario({ settings = {}, replies = {}, failures = {}, held = [] } = {}) {
  const chars = {
    folder: '/games/wow',
    files: 1,
    characters: [
      character(),
      character({
        key: 'eu:realm:mira',
        name: 'Mira',
        class: 'DRUID',
        race: 'Night Elf',
        sex: 3,
        savedAt: NOW() - 7200,
      }),
    ],
    problem: null,
    sample: false,
    addon: { installed: true, version: '3.1' },
  };
  return {
    replies: {
      get_settings: { ...SETTINGS, ...settings },
      account_status: SIGNED_IN,
      ai_status: { enabled: false },
      hotkey_error: null,
      battlenet_characters: [],
      sync_status: { state: 'idle', lastGameSave: NOW() - 60, lastAcceptedUpload: NOW() - 120 },
      wow_characters: chars,
      addons_status: ADDONS,
      battlenet_relink_due: false,
      app_info: { version: '0.1.17' },
      update_ready: null,
      open_external: null,
      ...replies,
    },
    failures,
    held,
  };
}

// Builds the test page, serves it and starts chromium. Call once per test file (in `before`);
// `close` undoes it all (in `after`).
export async function startMainPages() {
  const built = await buildTestPage('main');
  const server = await serveFolder(built.dir);
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const origin = `http://127.0.0.1:${server.address().port}/`;
  const outsideRequests = [];

  // Opens the app with `scene` (see `scenario`) at `size` (a name of SIZES or a viewport) in a
  // context of its own (the clock is the
  // context's), closed with its page. With `clock`, the page's timers run on playwright's
  // manual clock, paused until the test runs it. Page errors are collected in `page.problems`.
  const open = async (scene = scenario(), { size = 'large', clock = false } = {}) => {
    const viewport = typeof size === 'string' ? SIZES[size] : size;
    const context = await browser.newContext({ viewport });
    await keepOnMachine(context, origin, outsideRequests);
    // Short waits: a case that cannot find what it waits for fails fast.
    context.setDefaultTimeout(15000);
    const page = await context.newPage();
    page.on('close', () => context.close().catch(() => {}));
    page.problems = [];
    page.on('pageerror', (error) => page.problems.push(error.message));
    if (clock) {
      await page.clock.install({ time: CLOCK_START });
      // The installed clock runs until it is paused, and pausing cannot go back in time: the
      // pause lies far enough ahead for a slow machine, before the page has any timer.
      await page.clock.pauseAt(CLOCK_START + 3_600_000);
    }
    await page.addInitScript((value) => {
      globalThis.__scenario = value;
    }, scene);
    await page.goto(`${origin}test/main.html`, { waitUntil: 'domcontentloaded' });
    return page;
  };

  const close = async () => {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
    await built.remove();
  };

  return { origin, open, close, outsideRequests };
}

// The commands the page sent, in order, without the event subscriptions.
export function commandLog(page) {
  return page.evaluate(() =>
    globalThis.fakeBridge.calls
      .map((call) => call.cmd)
      .filter((cmd) => !cmd.startsWith('plugin:event')),
  );
}

export async function screenshot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// Presses Tab from the top of the page until focus comes back round to a control already seen,
// answering each focused control as "tag:name" and whether its focus outline shows.
export async function tabWalk(page, limit = 80) {
  await page.evaluate(() => {
    document.activeElement?.blur();
    globalThis.__walked = new WeakSet();
  });
  const steps = [];
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const step = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body || globalThis.__walked.has(el)) return null;
      globalThis.__walked.add(el);
      const label = el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.textContent;
      const style = getComputedStyle(el);
      return {
        name: `${el.tagName.toLowerCase()}:${label.replace(/\s+/g, ' ').trim()}`,
        outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
      };
    });
    if (step === null) break;
    steps.push(step);
  }
  return steps;
}
