// The main window's layout at both window sizes, in chromium with the fake bridge: every step and
// screen opens at its top, the tour's controls stay put from page to page, and a long character
// name never runs into its neighbours or past the window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  ADDONS,
  SIGNED_IN,
  SIGNED_OUT,
  SIZES,
  character,
  scenario,
  startMainPages,
} from './support/main-page.js';

let env;

before(async () => {
  env = await startMainPages();
});

after(async () => {
  await env?.close();
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

// A user who has not finished the setup.
function newcomer(account = SIGNED_OUT, replies = {}) {
  const scene = scenario({ settings: { onboarded: false } });
  scene.replies = {
    ...scene.replies,
    account_status: account,
    addons_choose: scene.replies.get_settings,
    ...replies,
  };
  return scene;
}

// Ends every animation that ends (a step's fade-in; not a spinner): boxes are then where they
// stay, and a click need not wait for its button to stand still.
function settle() {
  for (const animation of document.getAnimations()) {
    if (animation.effect?.getComputedTiming().iterations !== Infinity) animation.finish();
  }
}

// Scrolls every scrolling element of the page to its end; answers the largest distance moved.
async function scrollAllDown(page) {
  await page.evaluate(settle);
  return page.evaluate(() => {
    const scrollers = [document.scrollingElement, ...document.querySelectorAll('*')].filter(
      (el) => el && el.scrollHeight > el.clientHeight,
    );
    let moved = 0;
    for (const el of scrollers) {
      el.scrollTop = el.scrollHeight;
      moved = Math.max(moved, el.scrollTop);
    }
    return moved;
  });
}

// Where the page stands: every element scrolled away from its top, and which of `selectors`
// are missing or not wholly inside the window.
function standing(page, selectors) {
  return page.evaluate((list) => {
    const scrolled = [document.scrollingElement, ...document.querySelectorAll('*')]
      .filter((el) => el && el.scrollTop !== 0)
      .map((el) => `${el.tagName.toLowerCase()}.${el.className}: ${el.scrollTop}`);
    const outside = list.filter((selector) => {
      const el = document.querySelector(selector);
      if (!el) return true;
      const box = el.getBoundingClientRect();
      return box.top < 0 || box.bottom > innerHeight || box.height === 0;
    });
    return { scrolled, outside };
  }, selectors);
}

test('every new step and screen opens at its top, whatever the last one was scrolled to', async () => {
  const many = Array.from({ length: 12 }, (_, i) =>
    character({ key: `eu:realm:c${i}`, name: `Char${i}`, savedAt: 1_750_000_000 - i * 60 }),
  );
  const quest = (i) => ({
    title: `Quest ${i}`,
    level: 30,
    zone: null,
    complete: false,
    objectives: [{ text: 'Bonewarders killed: 3/5', done: false }],
  });
  const sheet = {
    summary: many[11],
    gear: [],
    itemLevel: null,
    bags: [],
    bank: null,
    mail: null,
    quests: Array.from({ length: 16 }, (_, i) => quest(i)),
    professions: [],
    reputation: [],
  };
  const installed = ADDONS.map((row) => ({ ...row, installed: true, version: '2.0.0' }));
  const top = ['.onboarding-top .brand-logo', 'h1'];
  const setup = [...top, '.step-bar'];
  const home = ['.topbar', '.sync-bar'];
  const settings = ['.topbar', '.settings-row h2'];
  const title = (text) => (page) => page.locator('h1', { hasText: text }).waitFor();
  const settingsPage = (page) => page.locator('.topbar-title', { hasText: 'Settings' }).waitFor();
  const atHome = (page) => page.locator('.home-characters').waitFor();
  // [what is pressed, what shows the next screen has come, what must be in view there,
  //  whether the screen left must have scrolled (its content is longer than the window)]
  const walk = [
    [(page) => button(page, 'Next').click(), title('Zelvik'), top],
    [(page) => button(page, 'Next').click(), title('Quorvane Search'), top],
    [(page) => button(page, 'Back').click(), title('Zelvik'), top],
    [(page) => button(page, 'Skip').click(), title('Choose your add-ons'), top],
    [(page) => button(page, 'Continue').click(), title('Sign in with'), setup, true],
    [(page) => button(page, 'Back').click(), title('Choose your add-ons'), top],
    [(page) => button(page, 'Continue').click(), title('Sign in with'), setup, true],
    [(page) => button(page, 'Sign in').click(), title('Install your add-ons'), setup],
    [(page) => button(page, 'Continue').click(), title("You're ready"), setup],
    [(page) => button(page, 'Done').click(), atHome, home],
    [
      (page) => page.locator('.char-row').last().click(),
      (page) => page.locator('.sheet-columns').waitFor(),
      ['.topbar', '.sheet-head h1'],
      true,
    ],
    [(page) => button(page, 'Settings').click(), settingsPage, settings, true],
    [(page) => button(page, 'Back').click(), atHome, home],
    [(page) => button(page, 'Settings').click(), settingsPage, settings, true],
    [(page) => button(page, 'Run setup again').click(), title('Quorvane Collector'), top, true],
    [(page) => button(page, 'Skip').click(), title('Choose your add-ons'), top],
    [(page) => button(page, 'Continue').click(), title('Install your add-ons'), setup, true],
    [(page) => button(page, 'Continue').click(), title("You're ready"), setup],
    [(page) => button(page, 'Done').click(), settingsPage, settings],
    [(page) => button(page, 'Sign out').click(), title('Sign in with'), top, true],
    [(page) => button(page, 'Sign in').click(), settingsPage, settings],
  ];
  for (const size of Object.keys(SIZES)) {
    const page = await env.open(
      newcomer(SIGNED_OUT, {
        addons_status: installed,
        addons_update: installed,
        account_sign_in: SIGNED_IN,
        account_sign_out: SIGNED_OUT,
        wow_characters: { ...scenario().replies.wow_characters, characters: many },
        wow_sheet: sheet,
      }),
      { size },
    );
    // The saved settings follow every save, as the core's "settings-changed" does.
    await page.evaluate(() => {
      const fb = globalThis.fakeBridge;
      let settings = globalThis.__scenario.replies.get_settings;
      fb.reply('update_settings', ({ patch }) => {
        settings = { ...settings, ...patch };
        setTimeout(() => fb.emit('settings-changed', settings), 0);
        return settings;
      });
    });
    await title('Quorvane Collector')(page);
    for (const [i, [press, arrived, inView, long = false]] of walk.entries()) {
      const moved = await scrollAllDown(page);
      if (long) assert.ok(moved > 0, `${size}, step ${i}: the screen left was not scrolled`);
      await press(page);
      await arrived(page);
      assert.deepEqual(
        await standing(page, inView),
        { scrolled: [], outside: [] },
        `${size}, step ${i}`,
      );
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  }
});

// The boxes of `selectors` where they stay (each null when missing).
async function boxes(page, selectors) {
  await page.evaluate(settle);
  return page.evaluate(
    (list) =>
      list.map((selector) => {
        const box = document.querySelector(selector)?.getBoundingClientRect();
        return box ? [box.x, box.y, box.width, box.height] : null;
      }),
    selectors,
  );
}

test('the tour’s Back, Skip and Next keep one place on every page', async () => {
  for (const size of Object.keys(SIZES)) {
    const page = await env.open(newcomer(), { size });
    const places = [];
    const texts = new Set();
    for (let i = 0; i < 5; i += 1) {
      await page.waitForFunction(
        (n) =>
          document.querySelector('.page-dots')?.getAttribute('aria-label') === `Page ${n} of 5`,
        i + 1,
      );
      const [row, next, title, lead] = await boxes(page, [
        '.tour-actions',
        '.tour-actions .btn-primary',
        '.tour h1',
        '.tour .lead',
      ]);
      texts.add(title[3] + lead[3]);
      places.push({ row, next });
      assert.ok(
        row[1] + row[3] <= SIZES[size].height,
        `${size}, page ${i + 1}: the row is below the window`,
      );
      await button(page, 'Next').click();
    }
    // The pages' texts differ in height, yet the row stands where it stood on the first page.
    assert.ok(texts.size > 1, `${size}: ${[...texts]}`);
    for (const [i, place] of places.entries()) {
      assert.deepEqual(place, places[0], `${size}, page ${i + 1}`);
    }
    await page.close();
  }
});
