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
  emptySheet,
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

// Ends every animation that ends (a step's fade-in; not a spinner) and waits for the fonts the
// page has asked for: boxes are then where they stay, and a click need not wait for its button
// to stand still.
async function settle() {
  for (const animation of document.getAnimations()) {
    if (animation.effect?.getComputedTiming().iterations !== Infinity) animation.finish();
  }
  // Laying the page out starts the loads of the fonts it shows.
  document.body.getBoundingClientRect();
  await document.fonts.ready;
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
  const sheet = emptySheet(many[11], {
    quests: Array.from({ length: 16 }, (_, i) => quest(i)),
  });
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
    // Signed in now, so the scrolled add-on choice leads straight to the longer install step.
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

// 55 characters each: runs of letters with no place to break (capitals are the wider), and words.
const LONG_NAMES = [
  'Thalindraelvarosymmerkaethilanduorvexaliranthemoquessan',
  'THALINDRAELVAROSYMMERKAETHILANDUORVEXALIRANTHEMOQUESSAN',
  'Thal Indrael Varosym Merkaethi Landuor Vexali Ranthemoq',
];

// What is wrong with where the text of `name` stands: the part of it that shows (its text,
// cut to its box when the box clips) must stay inside the window and clear of the boxes of
// `neighbours`, and none of `containers` may be pushed wider than it is. Text that is cut
// must carry the whole of it in a tooltip. Selectors are looked up inside the `index`th match
// of `scope` (the containers also around it).
async function nameProblems(page, { scope, index, name, neighbours = [], containers = [] }) {
  await page.evaluate(settle);
  return page.evaluate(
    ({ scope, index, name, neighbours, containers }) => {
      const root = document.querySelectorAll(scope)[index];
      const el = root?.querySelector(name);
      if (!el) return [`no ${name} in ${scope}`];
      const problems = [];
      const box = el.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(el);
      const text = range.getBoundingClientRect();
      const clips = getComputedStyle(el).overflowX !== 'visible';
      const shown = clips
        ? {
            left: Math.max(text.left, box.left),
            right: Math.min(text.right, box.right),
            top: Math.max(text.top, box.top),
            bottom: Math.min(text.bottom, box.bottom),
          }
        : text;
      if (shown.left < 0 || shown.right > innerWidth) {
        problems.push(`${name} shows from ${shown.left} to ${shown.right}, window ${innerWidth}`);
      }
      if (clips && el.scrollWidth > el.clientWidth && el.title !== el.textContent) {
        problems.push(`${name} is cut without the whole name in its tooltip`);
      }
      for (const selector of neighbours) {
        for (const other of root.querySelectorAll(selector)) {
          const b = other.getBoundingClientRect();
          const overlaps =
            shown.left < b.right &&
            b.left < shown.right &&
            shown.top < b.bottom &&
            b.top < shown.bottom;
          if (overlaps) problems.push(`${name} runs into ${selector}`);
        }
      }
      for (const selector of containers) {
        const c =
          selector === scope ? root : (root.closest(selector) ?? root.querySelector(selector));
        if (c && c.scrollWidth > c.clientWidth) {
          problems.push(`${selector} is ${c.scrollWidth} px wide inside ${c.clientWidth}`);
        }
      }
      return problems;
    },
    { scope, index, name, neighbours, containers },
  );
}

test('a long character name wraps or is cut, never running into its neighbours', async () => {
  // Each on a character rich enough that its gold takes room of its own beside the name.
  const longOnes = LONG_NAMES.map((name, i) =>
    character({ key: `eu:realm:long${i}`, name, guild: 'Iron Watch', money: 2_147_483_647 }),
  );
  const chars = { ...scenario().replies.wow_characters, characters: longOnes };
  const account = {
    signedIn: true,
    email: `${LONG_NAMES[0]}@example.org`,
    battletag: `${LONG_NAMES[1]}#1234`,
  };
  const bnet = longOnes.map((c, i) => ({
    summary: { ...c, key: `bnet:eu:1:${i}`, money: null },
    gear: [],
    itemLevel: null,
    professions: [],
  }));
  const eachRow = (scope, name, neighbours, containers) =>
    LONG_NAMES.map((_, index) => ({ scope, index, name, neighbours, containers }));
  const problems = [];
  const check = async (page, checks) => {
    for (const size of Object.keys(SIZES)) {
      await page.setViewportSize(SIZES[size]);
      for (const c of checks) {
        const where = `${size}, ${c.scope} ${c.index} ${c.name}`;
        for (const problem of await nameProblems(page, c)) problems.push(`${where}: ${problem}`);
      }
    }
  };

  // Home's list, each character's sheet, and the account in Settings.
  let page = await env.open(
    scenario({ replies: { wow_characters: chars, account_status: account } }),
  );
  await page.evaluate((sheet) => {
    const characters = globalThis.__scenario.replies.wow_characters.characters;
    globalThis.fakeBridge.reply('wow_sheet', ({ key }) => ({
      ...sheet,
      summary: characters.find((c) => c.key === key),
    }));
  }, emptySheet());
  const rows = page.locator('.char-row');
  await rows.first().waitFor();
  const home = ['.char-head', '.char-row', '.content'];
  await check(page, eachRow('.char-list > li', '.char-name', ['.money', '.char-chevron'], home));
  for (const [index, name] of LONG_NAMES.entries()) {
    await rows.nth(index).click();
    await page.locator('.sheet-head h1', { hasText: name }).waitFor();
    const sheet = ['.sheet-head', '.content'];
    await check(page, [
      {
        scope: '.sheet-head',
        index: 0,
        name: 'h1',
        neighbours: ['.sheet-gold', '.avatar'],
        containers: sheet,
      },
    ]);
    await button(page, 'Back').click();
    await rows.first().waitFor();
  }
  await button(page, 'Settings').click();
  await page.locator('.account-line').waitFor();
  const settings = ['.account-line', '.settings-body', '.content'];
  await check(
    page,
    ['.account-email', '.account-line .muted'].map((name) => ({
      scope: '.account-line',
      index: 0,
      name,
      neighbours: ['.btn'],
      containers: settings,
    })),
  );
  assert.deepEqual(page.problems, []);
  await page.close();

  // Home's list of Battle.net characters, without gold.
  page = await env.open(
    scenario({ settings: { addons: ['quorvane'] }, replies: { battlenet_characters: bnet } }),
  );
  await page.locator('.char-row').first().waitFor();
  await check(page, eachRow('.char-list > li', '.char-name', ['.char-chevron'], home));
  await page.close();

  // The characters found on the install step of the first-run flow.
  page = await env.open(newcomer(SIGNED_IN, { wow_characters: chars }));
  await button(page, 'Skip').click();
  await button(page, 'Continue').click();
  await page.locator('.found').waitFor();
  const install = ['.found > li', '.onboarding-body'];
  await check(page, eachRow('.found > li', '.class-name', ['.money'], install));
  await page.close();

  assert.deepEqual(problems, []);
});
