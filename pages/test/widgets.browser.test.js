// The widgets rendered by Debian's chromium against the built test page. Icon requests never
// leave the machine: the icon host is answered by a route in the test.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';
import { buildTestPage, serveFolder, CHROMIUM_PATH, CHROMIUM_ARGS } from './support/built-page.js';

const ICON_HOST = 'https://render.worldofwarcraft.com/';
const FAILING_ICONS = ['broken_icon', 'race_dwarf_male', 'race_orc_male', 'classicon_warlock'];

// A 1 by 1 PNG; the browser decodes it whatever the address's extension says.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

let built;
let server;
let browser;
let userDataDir;
let context;
let page;
let iconRequests = [];
const outsideRequests = [];

before(async () => {
  built = await buildTestPage('widgets');
  server = await serveFolder(built.dir);
  userDataDir = await mkdtemp(join(tmpdir(), 'quorvane-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: ['--headless', ...CHROMIUM_ARGS],
    viewport: { width: 1000, height: 800 },
  });
  const origin = `http://127.0.0.1:${server.address().port}/`;
  // Anything that is neither the local server nor the icon host is refused and remembered.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    if (url.startsWith(ICON_HOST)) {
      iconRequests.push(url);
      const name = url.slice(url.lastIndexOf('/') + 1).replace(/\.jpg$/, '');
      if (FAILING_ICONS.includes(name)) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL });
    }
    outsideRequests.push(url);
    return route.abort();
  });
  page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(`${origin}test/widgets.html`);
  await page.waitForSelector('[data-case="store"] #store');
  assert.deepEqual(problems, []);
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  await built?.remove();
  if (userDataDir) await rm(userDataDir, { recursive: true, force: true });
});

const section = (name) => page.locator(`[data-case="${name}"]`);

test('item slots: count badge, cap and a broken icon', async () => {
  assert.equal(await section('slot-big').locator('.slot-count').textContent(), '9999+');
  assert.equal(await section('slot-big').locator('.slot').getAttribute('class'), 'slot q4');
  assert.equal(await section('slot-big').locator('.slot').getAttribute('aria-hidden'), 'true');
  assert.equal(await section('slot-one').locator('.slot-count').count(), 0);
  assert.equal(await section('slot-one').locator('img').getAttribute('alt'), '');
  // The failed image is dropped; the badge stays.
  await section('slot-broken').locator('img').waitFor({ state: 'detached' });
  assert.equal(await section('slot-broken').locator('.slot-count').textContent(), '5');
});

test('bag grid: empty cells are capped and never negative', async () => {
  assert.equal(await section('bag-500').locator('.bag-free').count(), 200);
  assert.equal(await section('bag-negative').locator('.bag-free').count(), 0);
  const cells = section('bag-500').locator('.bag-cell');
  assert.equal(await cells.nth(0).getAttribute('aria-label'), 'Worn Shortsword');
  assert.equal(await cells.nth(1).getAttribute('aria-label'), 'Linen Cloth ×12000');
  assert.equal(await cells.nth(1).locator('.slot-count').textContent(), '9999+');
});

test('bag grid: the tooltip follows hover and focus', async () => {
  const cell = section('bag-500').locator('.bag-cell').nth(1);
  await cell.hover();
  const tip = page.locator('.wow-tooltip');
  assert.equal(await tip.getAttribute('role'), 'tooltip');
  assert.equal(await tip.textContent(), 'Linen Cloth ×12,000');
  assert.equal(await tip.locator('.wow-tooltip-count').textContent(), ' ×12,000');
  const box = await cell.boundingBox();
  const style = await tip.evaluate((el) => ({ left: el.style.left, top: el.style.top }));
  assert.equal(style.left, `${Math.min(box.x + box.width + 6, 1000 - 268)}px`);
  assert.equal(style.top, `${Math.max(8, box.y - 4)}px`);
  await page.mouse.move(999, 799);
  assert.equal(await tip.count(), 0);
  await section('bag-500').locator('.bag-cell').nth(0).focus();
  assert.equal(await page.locator('.wow-tooltip').textContent(), 'Worn Shortsword');
  await page.locator('body').click({ position: { x: 999, y: 5 } });
  assert.equal(await page.locator('.wow-tooltip').count(), 0);
});

test('item lists take their icons from the item-icon table', async () => {
  const images = section('items').locator('img');
  await images.nth(1).waitFor();
  assert.equal(await images.nth(0).getAttribute('src'), `${ICON_HOST}us/icons/56/inv_sword_04.jpg`);
  assert.equal(
    await images.nth(1).getAttribute('src'),
    `${ICON_HOST}us/icons/56/inv_misc_questionmark.jpg`,
  );
  assert.equal(await section('items').locator('.item-count').textContent(), '×1,234');
  const names = section('items').locator('.item-name');
  assert.equal(await names.nth(1).getAttribute('class'), 'item-name q3');
  assert.equal(await section('gear').locator('.gear-slot').textContent(), 'Chest');
  assert.equal(
    await section('gear').locator('img').getAttribute('src'),
    `${ICON_HOST}us/icons/56/inv_chest_samurai.jpg`,
  );
  // The table is a chunk of its own, fetched on demand.
  const chunks = await page.evaluate(() =>
    performance.getEntriesByType('resource').map((e) => e.name),
  );
  assert.ok(chunks.some((name) => /\/assets\/item-icons-[\w-]{8}\.js$/.test(name)), chunks.join());
});

test('quests: levels, completion and objectives', async () => {
  const rows = section('quests').locator('.quests > li');
  assert.equal(await rows.nth(0).locator('.quest-level').count(), 0);
  assert.equal(await rows.nth(1).locator('.quest-done').textContent(), ' Complete');
  assert.equal(await rows.nth(1).locator('.quest-done svg').getAttribute('width'), '14');
  assert.equal(await rows.nth(1).locator('.quest-objectives').count(), 0);
  assert.equal(await rows.nth(2).locator('.quest-level').textContent(), 'Level 65');
  const title = await rows.nth(2).locator('strong').evaluate((el) => getComputedStyle(el).color);
  assert.equal(title, 'rgb(255, 26, 26)');
  const objectives = rows.nth(2).locator('.quest-objectives li');
  assert.deepEqual(await objectives.allTextContents(), ['Kill 5 boars', 'Find the key']);
  assert.equal(await objectives.nth(0).getAttribute('class'), 'is-done');
  assert.equal(await objectives.nth(1).getAttribute('class'), null);
});

test('meters, skills and reputation', async () => {
  const width = (name) =>
    section(name)
      .locator('.meter-fill')
      .evaluate((el) => el.style.width);
  assert.equal(await width('meter-zero'), '0%');
  assert.equal(await width('meter-over'), '100%');
  assert.equal(await width('skills'), '50%');
  assert.equal(await section('skills').locator('.meter-value').textContent(), '150 / 300');
  assert.equal(await section('reputation').locator('.meter-value').textContent(), '4,500 / 12,000');
  assert.equal(await section('reputation').locator('.standing').textContent(), 'Honored');
});

test('experience bar', async () => {
  assert.equal(await section('xp-none').innerHTML(), '');
  const xp = section('xp-rested').locator('.xp');
  assert.equal(await xp.getAttribute('class'), 'xp is-rested');
  assert.equal(await xp.getAttribute('title'), '50% to level 11');
  assert.equal(await xp.locator('.xp-bar').getAttribute('role'), 'img');
  assert.equal(await xp.locator('.xp-bar').getAttribute('aria-label'), '50% to level 11');
  assert.equal(await xp.locator('.xp-label').textContent(), '50% to level 11');
  const rested = await xp.locator('.xp-rested').evaluate((el) => [el.style.left, el.style.width]);
  assert.deepEqual(rested, ['50%', '20%']);
});

test('money', async () => {
  const coins = (name) => section(name).locator('.coin').allTextContents();
  assert.deepEqual(await coins('money'), ['1,234', '56', '78']);
  assert.deepEqual(await coins('money-small'), ['56']);
  assert.equal(await section('money-small').locator('.coin').getAttribute('class'), 'coin coin-c');
  assert.equal(await section('money-none').textContent(), '\u2013');
});

test('avatar fallback chain and class badge', async () => {
  const ok = section('avatar-ok').locator('.avatar');
  assert.match(await ok.locator('img').first().getAttribute('src'), /race_night-elf_female\.jpg$/);
  assert.match(await ok.locator('.avatar-class').getAttribute('src'), /classicon_druid\.jpg$/);
  const style = await ok.evaluate((el) => [
    el.style.fontSize,
    el.style.getPropertyValue('--class'),
  ]);
  assert.deepEqual(style, ['17px', '#ff7c0a']);

  const raceFails = section('avatar-race-fails').locator('.avatar');
  await raceFails.locator('img[src$="classicon_druid.jpg"]').waitFor();
  assert.equal(await raceFails.locator('img').count(), 1);
  assert.equal(await raceFails.locator('.avatar-class').count(), 0);

  const bothFail = section('avatar-both-fail').locator('.avatar');
  await bothFail.locator('.avatar-initials').waitFor();
  assert.equal(await bothFail.locator('.avatar-initials').textContent(), 'GT');
  assert.equal(await bothFail.locator('img').count(), 0);
});

test('character list rows', async () => {
  const rows = section('characters').locator('.char-row');
  assert.equal(await rows.count(), 2);
  const first = rows.nth(0);
  assert.equal(await first.locator('.char-name').textContent(), 'Lunara');
  assert.equal(
    await first.locator('.char-where').textContent(),
    'Level 60 Night Elf Druid in Goldshire, Elwynn Forest · Hardcore',
  );
  assert.equal(await first.locator('.char-time').textContent(), '2 hours ago');
  assert.deepEqual(await first.locator('.char-facts > span').allTextContents(), [
    'Herbalism 300',
    '1 quest',
  ]);
  assert.equal(await first.locator('.xp').count(), 0);
  assert.equal(await first.locator('.avatar').evaluate((el) => el.style.width), '44px');
  // Saved-data text is shown as text, never read as markup.
  assert.equal(await rows.nth(1).locator('.char-name').textContent(), '<b>Bold</b>');
  assert.equal(await rows.nth(1).locator('b').count(), 0);
  assert.equal(await rows.nth(1).locator('.avatar-initials').textContent(), '<');
  await first.click();
  assert.equal(await page.locator('#opened').textContent(), 'eu:realm:lunara');
});

test('found characters show four rows and the rest as a count', async () => {
  const rows = section('found').locator('.found > li');
  assert.equal(await rows.count(), 5);
  assert.equal(await rows.nth(4).textContent(), 'and 2 more');
  assert.equal(
    await rows.nth(0).locator('.found-desc').textContent(),
    'Level 60 Night Elf Druid · Hardcore',
  );
  assert.equal(await rows.nth(0).locator('.avatar').evaluate((el) => el.style.width), '32px');
  assert.equal(
    await section('credit').textContent(),
    'From Battle.net. Character data © Blizzard Entertainment.',
  );
});

test('line icons and logos', async () => {
  const icons = section('icons').locator('svg');
  assert.equal(await icons.count(), 17);
  for (let i = 0; i < 16; i += 1) {
    const attrs = await icons.nth(i).evaluate((el) => [
      el.getAttribute('viewBox'),
      el.getAttribute('width'),
      el.getAttribute('aria-hidden'),
      el.getAttribute('stroke-width'),
      el.childElementCount > 0,
    ]);
    assert.deepEqual(attrs, ['0 0 24 24', '18', 'true', '1.8', true]);
  }
  const custom = section('icons').locator('[data-icon="custom"]');
  assert.deepEqual(
    await custom.evaluate((el) => [el.getAttribute('width'), el.getAttribute('stroke-width')]),
    ['30', '3'],
  );
  const stop = section('icons').locator('[data-icon="IconStop"]');
  assert.deepEqual(
    await stop.evaluate((el) => [el.getAttribute('fill'), el.getAttribute('stroke')]),
    ['currentColor', 'none'],
  );
  const logo = section('logos').locator('.brand-logo');
  await page.waitForFunction(() => document.querySelector('.brand-logo').complete);
  assert.equal(await logo.getAttribute('alt'), 'WoW Quorvane');
  assert.deepEqual(await logo.evaluate((el) => [el.naturalWidth, el.height]), [480, 22]);
  const mark = section('logos').locator('.app-mark');
  assert.deepEqual(await mark.evaluate((el) => [el.alt, el.width, el.height]), ['', 40, 40]);
});

test('the store loads through the bridge and follows its events', async () => {
  const store = () => page.locator('#store').textContent().then(JSON.parse);
  await page.waitForFunction(() => JSON.parse(document.querySelector('#store').textContent).chars);
  assert.deepEqual((await store()).sync, { state: 'idle' });
  await page.evaluate(() => {
    globalThis.fakeBridge.reply('sync_status', { state: 'uploading' });
    globalThis.fakeBridge.emit('sync-status-changed');
  });
  await page.waitForFunction(
    () => JSON.parse(document.querySelector('#store').textContent).sync?.state === 'uploading',
  );
  const subscribed = await page.evaluate(() => globalThis.fakeBridge.subscribers('addons-changed'));
  assert.equal(subscribed, 1);
});

test('no request left the machine', () => {
  assert.deepEqual(outsideRequests, []);
  assert.ok(iconRequests.length > 0);
});
